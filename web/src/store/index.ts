export * from './model';
export {
  DatabaseRefusedError,
  SCHEMA_VERSION,
  deleteAnnotation,
  listAnnotations,
  saveAnnotation,
  storeFailureReason,
  unreadableCount,
} from './store';
