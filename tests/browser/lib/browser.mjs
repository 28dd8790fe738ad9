// Debian's Chromium, headless, with a new empty profile; never a downloaded browser.
import fs from 'node:fs';
import { tempDir } from './processes.mjs';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  throw new Error('playwright-core is missing: run scripts/install-browser-deps.sh');
}

export const CHROMIUM = process.env.ZOL_CHROMIUM || '/usr/bin/chromium';

export async function launchBrowser(viewport = { width: 1280, height: 900 }) {
  if (!fs.existsSync(CHROMIUM)) {
    throw new Error(`${CHROMIUM} is missing: run scripts/install-deps.sh`);
  }
  const profile = tempDir('zol-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      // Without these the browser keeps calling home on a closed network.
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
