// Waits and screenshots shared by the browser scenarios.
import fs from 'node:fs';
import path from 'node:path';

export const WAIT_MS = 20000;

// Waits until the element's text contains `expected` (a string) or matches it (a RegExp).
export async function waitForText(page, selector, expected, timeout = WAIT_MS) {
  const [source, flags] = expected instanceof RegExp
    ? [expected.source, expected.flags]
    : [expected.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), ''];
  try {
    await page.waitForFunction(([sel, src, fl]) => {
      const node = document.querySelector(sel);
      return node !== null && new RegExp(src, fl).test(node.textContent);
    }, [selector, source, flags], { timeout });
  } catch (e) {
    const actual = await page.locator(selector).textContent().catch(() => '(no element)');
    throw new Error(`${selector} never showed ${expected}; it shows "${actual}"`);
  }
}

export async function screenshot(page, dir, name, fullPage = true) {
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`), fullPage });
}
