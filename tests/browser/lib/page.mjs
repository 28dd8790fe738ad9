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

// A new page of `browser` at `url` that collects failed file requests and
// script errors into the two arrays, so a test can assert there were none.
export async function openWatchedPage(browser, url, badResponses, pageErrors) {
  const page = await browser.context.newPage();
  page.on('response', (r) => { if (r.status() >= 400 && !r.url().includes('.cgi')) badResponses.push(r.url()); });
  page.on('requestfailed', (r) => { if (!r.url().includes('.cgi')) badResponses.push(r.url()); });
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(url);
  return page;
}
