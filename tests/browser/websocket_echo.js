/*
    A page's WebSocket in headless Chromium: the page opens a socket to its
    own server, shows the server's greeting and the echo of what it sent
    (as text), and closes it. The same page loaded from another host name
    (another site to the browser) is refused at the handshake: its socket
    never opens and ends with 1006. Then the page over TLS (a self-signed
    certificate) opens its socket as wss:// and sees the same.

    node websocket_echo.js PORT TLS_PORT

    Prints "websocket steps passed"; status 1 and the failed step on
    standard error otherwise.
 */
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { chromium } = require(process.env.QUOR_PLAYWRIGHT || 'playwright-core');

const [port, tlsPort] = process.argv.slice(2);

function check(condition, what) {
    if (!condition) {
        throw new Error(what);
    }
}

async function lines(page) {
    return page.$$eval('#log li', (items) => items.map((item) => item.textContent));
}

async function main() {
    const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'];
    if (process.getuid && process.getuid() === 0) {
        args.push('--no-sandbox');
    }
    args.push('--ignore-certificate-errors');  // the TLS endpoint's certificate is self-signed
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quor-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim(),
        headless: true,
        ignoreHTTPSErrors: true,
        args,
    });
    context.setDefaultTimeout(15000);
    try {
        const page = await context.newPage();
        await page.goto(`http://127.0.0.1:${port}/chat.html`);
        await page.waitForFunction(() => document.querySelectorAll('#log li').length >= 2);
        let seen = await lines(page);
        check(seen[0] === 'welcome', 'the greeting came first: ' + JSON.stringify(seen));
        check(seen[1] === 'echo: héllo <b>', 'the echo came as text: ' + JSON.stringify(seen));
        check(await page.$('#log b') === null, 'no markup was made of the message');
        await page.click('#close');
        await page.waitForFunction(() => document.querySelectorAll('#log li').length >= 3);
        seen = await lines(page);
        check(seen[2] === 'closed 1000 clean', 'the closing handshake finished: ' + JSON.stringify(seen));

        // Another site's page (another host name for the same server).
        const other = await context.newPage();
        await other.goto(`http://localhost:${port}/chat.html?to=127.0.0.1:${port}`);
        await other.waitForFunction(() => document.querySelectorAll('#log li').length >= 1);
        seen = await lines(other);
        check(seen.length === 1 && seen[0] === 'closed 1006 broken',
            'the cross-site socket never opened: ' + JSON.stringify(seen));

        // Over TLS.
        const secure = await context.newPage();
        await secure.goto(`https://127.0.0.1:${tlsPort}/chat.html`);
        await secure.waitForFunction(() => document.querySelectorAll('#log li').length >= 2);
        seen = await lines(secure);
        check(seen[0] === 'welcome' && seen[1] === 'echo: héllo <b>',
            'the socket over TLS carried both messages: ' + JSON.stringify(seen));
        console.log('websocket steps passed');
    } finally {
        await context.close();
        fs.rmSync(profile, { recursive: true, force: true });
    }
}

main().catch((error) => {
    console.error(error.message);
    process.exit(1);
});
