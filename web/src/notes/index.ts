export * from './NotesPanel';
export * from './links';
