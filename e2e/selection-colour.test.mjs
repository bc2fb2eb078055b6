// The text-selection colour that the page derives from a stored colour, in the real program.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withTazu } from './support/harness.mjs';

test('a hand-edited stored colour gives the selection colour read pair by pair', async (t) => {
  await withTazu(t, async (tazu) => {
    const cases = [
      ['#E8A547', '1', 'rgba(232, 165, 71, 0.5)'],
      ['#0x1234', '1', 'rgba(0, 18, 52, 0.5)'],
      ['#ffeb3b', '3', 'rgba(255, 235, 59, 0.92)'],
    ];
    for (const [color, opacity, selection] of cases) {
      await tazu.driver.executeScript(
        "localStorage.setItem('tazu.color', arguments[0]); localStorage.setItem('tazu.opacity', arguments[1]);",
        color,
        opacity,
      );
      await tazu.restart();
      const [variable, stored] = await tazu.driver.executeScript(
        "return [document.querySelector('.workspace').style.getPropertyValue('--selection-color'), localStorage.getItem('tazu.color')];",
      );
      assert.deepEqual([variable, stored], [selection, color], color);
    }
  });
});
