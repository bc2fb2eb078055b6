export * from './NotesPanel';
