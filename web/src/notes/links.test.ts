import { describe, expect, it } from 'vitest';
import { splitLinks, type NotePiece } from './links';

const link = (url: string): NotePiece => ({ href: url, label: url });

describe('splitLinks', () => {
  it.each<[string, string, NotePiece[]]>([
    ['an empty note', '', []],
    ['a note without an address', 'just words\n  kept as written ', ['just words\n  kept as written ']],
    ['an address alone', 'https://example.org/a?b=c#d', [link('https://example.org/a?b=c#d')]],
    [
      'punctuation after an address belongs to it',
      'see https://x.org/p), then',
      ['see ', link('https://x.org/p),'), ' then'],
    ],
    ['a plain web scheme', 'at http://a.b/c.', ['at ', link('http://a.b/c.')]],
    ['an address ends at "<"', 'http://a.b<c', [link('http://a.b'), '<c']],
    ['an address ends at a line break', 'http://a.b\nnext', [link('http://a.b'), '\nnext']],
    ['an address ends at a tab', 'http://a.b\tnext', [link('http://a.b'), '\tnext']],
    ['two addresses side by side', 'http://a.b http://c.d', [link('http://a.b'), ' ', link('http://c.d')]],
    ['no empty text between touching addresses', 'http://a.bhttp://c.d', [link('http://a.bhttp://c.d')]],
    ['a scheme in capitals is not an address', 'HTTPS://x.org Http://y.org', ['HTTPS://x.org Http://y.org']],
    ['other schemes are not addresses', 'ftp://a.b mailto:c@d.e file:///etc', ['ftp://a.b mailto:c@d.e file:///etc']],
    ['a scheme without anything after it', 'https:// alone', ['https:// alone']],
    ['an address inside a word', 'xhttps://a.b', ['x', link('https://a.b')]],
  ])('%s', (_name, note, pieces) => {
    expect(splitLinks(note)).toEqual(pieces);
  });

  it('gives the same pieces when called again on the same note', () => {
    const note = 'a https://one.example b https://two.example';
    expect(splitLinks(note)).toEqual(splitLinks(note));
  });
});
