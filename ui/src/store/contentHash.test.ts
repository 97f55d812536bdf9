import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { contentHash } from './contentHash';

describe('content hash', () => {
  it.each([
    ['empty', ''],
    ['one block', 'abc'],
    ['55 bytes, the most that one block holds with its length', 'a'.repeat(55)],
    ['56 bytes, which need a second block', 'a'.repeat(56)],
    ['several blocks', 'The quick brown fox jumps over the lazy dog. '.repeat(40)],
    ['text beyond ASCII, hashed as UTF-8', '*Friday, July 4, 2025 · 9:05 AM*\n\n---\n\nÆble 🍎 “quoted”'],
  ])('%s matches SHA-256 of the UTF-8 bytes', (_case, text) => {
    expect(contentHash(text)).toBe(createHash('sha256').update(text, 'utf8').digest('hex'));
  });
});
