import { showMessageDialog } from '../bridge';
import { warnFailure } from './failures';

export interface TellOptions {
  title: string;
  kind: 'info' | 'warning' | 'error';
}

/**
 * Tells the user something in the host's message dialog, modal to the window, and
 * resolves once the dialog is closed. A dialog that cannot be shown never reaches the
 * caller (what it was about still does, or the written file): it goes to the console.
 */
export async function tell(message: string, options: TellOptions): Promise<void> {
  try {
    await showMessageDialog(message, options);
  } catch (error) {
    warnFailure(error);
  }
}
