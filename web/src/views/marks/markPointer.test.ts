import { describe, expect, it } from 'vitest';
import type { Tool } from '../../store';
import { inkCaptures, markPointer, type MarkLayer, type MarkPointer, type MarkView } from './markPointer';

const LAYERS: MarkLayer[] = ['highlight', 'region', 'ink'];

describe('which marks take the pointer', () => {
  // Per tool and view: what a highlight, a region and an ink stroke do with the pointer.
  it.each<[Tool, MarkView, [MarkPointer, MarkPointer, MarkPointer]]>([
    ['erase', 'pdf', ['delete', 'delete', 'delete']],
    ['erase', 'image', ['delete', 'delete', 'delete']],
    ['highlight', 'pdf', ['none', 'none', 'select']],
    ['highlight', 'image', ['none', 'none', 'select']],
    ['region', 'pdf', ['none', 'none', 'select']],
    ['region', 'image', ['none', 'select', 'select']],
    ['draw', 'pdf', ['none', 'none', 'none']],
    ['draw', 'image', ['none', 'none', 'none']],
  ])('under %s in the %s view', (tool, view, expected) => {
    expect(LAYERS.map((layer) => markPointer(tool, view, layer))).toEqual(expected);
  });

  it('only the draw tool has the ink layer capture strokes', () => {
    expect((['erase', 'highlight', 'region', 'draw'] as Tool[]).filter(inkCaptures)).toEqual(['draw']);
  });
});
