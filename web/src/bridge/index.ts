export * from './invoke';
export * from './clients';
