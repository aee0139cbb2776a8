/*
    Live updates of the blog example in headless Chromium, as two people
    would see them: one browser keeps the home page open while another logs
    in (Digest) and publishes; the post appears in the first one's list
    through the event stream, as text, without a reload. Then the home page
    source is saved with a new heading, and the open page reloads by itself
    once the page is rebuilt. When the reload began is compared with the
    time a plain request takes to get a rebuilt page (the compile time).

    node live_updates.js BASE_URL PAGE_SOURCE SHOTS_DIR

    BASE_URL has no trailing slash; PAGE_SOURCE is the served index.quor.
    Prints "live steps passed" and the times; status 1 and the failed step
    on standard error otherwise.
 */
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { chromium } = require(process.env.QUOR_PLAYWRIGHT || 'playwright-core');

const [base, pageSource, shots] = process.argv.slice(2);

async function launch(options) {
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'];
    if (process.getuid && process.getuid() === 0) {
        args.push('--no-sandbox');
    }
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quor-chromium-'));
    const context = await chromium.launchPersistentContext(profile, Object.assign({
        executablePath: execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim(),
        headless: true,
        args,
        viewport: { width: 1000, height: 700 },
    }, options));
    context.setDefaultTimeout(15000);
    return { context, profile };
}

function check(condition, what) {
    if (!condition) {
        throw new Error(what);
    }
}

/* Saves the page source with `from` replaced, whole, as an editor does. */
function edit(from, to) {
    const text = fs.readFileSync(pageSource, 'utf8');
    check(text.includes(from), 'the page source lacks ' + from);
    const temporary = pageSource + '.saving';
    fs.writeFileSync(temporary, text.replace(from, to));
    fs.renameSync(temporary, pageSource);
}

async function main() {
    fs.mkdirSync(shots, { recursive: true });
    const browsers = [];
    try {
        const reader = await launch({});
        browsers.push(reader);
        const page = await reader.context.newPage();
        const errors = [];
        page.on('pageerror', (error) => errors.push(error.message));
        await page.goto(base + '/');
        const before = await page.locator('#post-count').textContent();
        let reloads = 0;
        let loadedAt = 0;
        page.on('load', () => { reloads++; loadedAt = Date.now(); });

        /* Another browser logs in (the form is behind the login page) and publishes. */
        const writer = await launch({});
        browsers.push(writer);
        const other = await writer.context.newPage();
        await other.goto(base + '/post/create');
        await other.fill('#login-user', 'demo');
        await other.fill('#login-password', 'demo-pw');
        await Promise.all([other.waitForURL(/\/post\/create$/), other.click('button:text("Log in")')]);
        const title = 'Live <b>news</b> & "more"';
        await other.fill('input[name=title]', title);
        await other.fill('textarea[name=body]', 'Seen at once.');
        await Promise.all([other.waitForURL(/\/post\/list$/), other.click('button:text("Publish")')]);

        /* The first page shows it at the top, as text, without a reload. */
        const published = Date.now();
        const first = page.locator('#latest li').first();
        await page.waitForFunction((t) => {
            const item = document.querySelector('#latest li');
            return item && item.textContent === t;
        }, title, { timeout: 5000 });
        const appeared = Date.now() - published;
        check(await first.locator('b').count() === 0, 'the title was shown as markup');
        check(await page.locator('#post-count').textContent() === String(Number(before) + 1),
            'the count did not grow');
        check(reloads === 0, 'the page reloaded to show the post');
        await page.screenshot({ path: path.join(shots, 'live-post.png') });

        /* A saved page reloads the open one by itself. */
        const saved = Date.now();
        edit('<h1>Blog</h1>', '<h1>Blog, saved</h1>');
        await page.waitForSelector('h1:text-is("Blog, saved")', { timeout: 15000 });
        /* When the browser began the reload, and when the new page had loaded. */
        const reloaded = Math.round(await page.evaluate(() => performance.timeOrigin) - saved);
        const loaded = loadedAt - saved;
        check(reloads === 1, 'the page loaded ' + reloads + ' times after the save');
        check(errors.length === 0, 'script errors: ' + errors.join('; '));
        await reader.context.close();
        fs.rmSync(reader.profile, { recursive: true, force: true });
        browsers.shift();

        /* The compile time: a request after the next save waits for the build. */
        edit('<h1>Blog, saved</h1>', '<h1>Blog, saved twice</h1>');
        const asked = Date.now();
        const answer = await fetch(base + '/');
        const text = await answer.text();
        const compiled = Date.now() - asked;
        check(text.includes('<h1>Blog, saved twice</h1>'), 'the rebuilt page was not served');
        check(!text.includes('/_quor/reload'), 'a request that is no page load got the script');
        console.log('post appeared after ' + appeared + ' ms; the page began to reload ' +
            reloaded + ' ms after the save and had loaded after ' + loaded +
            ' ms; a rebuild takes ' + compiled + ' ms');
        console.log('RELOAD ' + reloaded + ' COMPILE ' + compiled);
    } finally {
        for (const { context, profile } of browsers) {
            await context.close();
            fs.rmSync(profile, { recursive: true, force: true });
        }
    }
    console.log('live steps passed');
}

main().catch((error) => {
    console.error(error && error.message ? error.message : error);
    process.exit(1);
});
