export * from './model';
export { deleteAnnotation, listAnnotations, saveAnnotation } from './store';
