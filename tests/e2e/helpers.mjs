// Starting and ending sessions of the real application through WebKitWebDriver.
import { remote } from 'webdriverio';

export async function startApp() {
  const browser = await remote({
    hostname: '127.0.0.1',
    port: Number(process.env.QUORVEL_DRIVER_PORT),
    logLevel: 'error',
    connectionRetryCount: 0,
    connectionRetryTimeout: 30000,
    capabilities: {
      'webkitgtk:browserOptions': { binary: process.env.QUORVEL_APP, args: ['--automation'] },
      'wdio:enforceWebDriverClassic': true,
    },
  });
  // The page is ready once the backend answered its first call.
  await browser.waitUntil(async () => (await browser.$('[data-testid="version"]').getText()) !== '…', {
    timeout: 20000,
    timeoutMsg: 'the page did not show the version',
  });
  return browser;
}

// Calls a bound operation from inside the page: {ok, value} or {ok: false, failure} (a value with an "error" key would read as a driver error).
export function callInPage(browser, name, ...args) {
  return browser.executeAsync(
    (opName, opArgs, done) => {
      window.quorvel.call(opName, ...opArgs).then(
        (value) => done({ ok: true, value }),
        (failure) => done({ ok: false, failure }),
      );
    },
    name,
    args,
  );
}
