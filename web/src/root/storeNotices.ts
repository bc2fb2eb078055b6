import { storeFailureReason, unreadableCount, type Annotation } from '../store';
import type { TellOptions } from './tell';

/** Tells the user; the notices do not wait for the dialog to close. */
export type Tell = (message: string, options: TellOptions) => unknown;

export const UNUSABLE_TITLE = 'Marks cannot be kept';
export const UNREADABLE_TITLE = 'Marks could not be read';

/** "N marks of this file could not be read", with one mark said as one. */
export function unreadableMessage(count: number): string {
  return count === 1 ? '1 mark of this file could not be read' : `${count} marks of this file could not be read`;
}

export function unusableMessage(error: unknown): string {
  return `${UNUSABLE_TITLE}: ${storeFailureReason(error).replace(/\.$/, '')}.`;
}

export interface StoreNotices {
  /** A store operation failed: the user hears why marks cannot be kept, once for each cause. */
  failed(error: unknown): void;
  /** One opening's marks were listed: the user hears how many could not be read, once for that opening. */
  listed(opening: object, list: readonly Annotation[]): void;
}

/** What the user is told about the annotation database, so that no mark is lost or left out in silence. */
export function createStoreNotices(tell: Tell): StoreNotices {
  const told = new Set<string>();
  let countedOpening: object | null = null;
  return {
    failed(error) {
      const message = unusableMessage(error);
      if (told.has(message)) return;
      told.add(message);
      tell(message, { title: UNUSABLE_TITLE, kind: 'error' });
    },
    listed(opening, list) {
      const count = unreadableCount(list);
      if (count === 0 || countedOpening === opening) return;
      countedOpening = opening;
      tell(unreadableMessage(count), { title: UNREADABLE_TITLE, kind: 'warning' });
    },
  };
}
