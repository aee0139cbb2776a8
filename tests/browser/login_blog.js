/*
    Logs in to the blog example in headless Chromium, as a person would:
    "Write" sends the visitor to the login page, a wrong password is
    refused, the right one leads back to the form, the post is published and
    the list shows "Post published."; after "Log out" the login page says so,
    and "Write" sends the visitor to the login page again. A screenshot of
    the login page goes to the shots directory.

    node login_blog.js BASE_URL USER PASSWORD SHOTS_DIR

    BASE_URL ends in "/". Playwright comes from QUOR_PLAYWRIGHT (the
    playwright-core directory); Chromium is the "chromium" found on PATH.
    Ends with status 1 and the failed step on standard error.
 */
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { chromium } = require(process.env.QUOR_PLAYWRIGHT || 'playwright-core');

const [base, user, password, shots] = process.argv.slice(2);
const started = Date.now();

function check(condition, what) {
    if (!condition) {
        throw new Error(what);
    }
}

async function launch() {
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'];
    if (process.getuid && process.getuid() === 0) {
        args.push('--no-sandbox');
    }
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quor-chromium-'));
    const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
    const context = await chromium.launchPersistentContext(profile, {
        executablePath, headless: true, args, viewport: { width: 1000, height: 700 },
    });
    context.setDefaultTimeout(15000);
    return { context, profile };
}

function pathOf(page) {
    const url = new URL(page.url());
    return url.pathname + url.search;
}

async function logIn(page, name, secret) {
    await page.fill('#login-user', name);
    await page.fill('#login-password', secret);
    await Promise.all([page.waitForLoadState(), page.waitForNavigation(), page.click('button:text("Log in")')]);
}

async function run(page) {
    await page.goto(base);
    await Promise.all([page.waitForNavigation(), page.click('nav >> text=Write')]);
    check(pathOf(page) === '/login?next=%2Fpost%2Fcreate', 'Write led to ' + pathOf(page));
    await page.screenshot({ path: path.join(shots, 'login.png') });

    await logIn(page, user, 'not-' + password);
    check(new URL(page.url()).pathname === '/login', 'a wrong password left the login page: ' + page.url());
    check(await page.locator('text=Wrong user name or password.').count() === 1,
        'no message for the wrong password');

    await logIn(page, user, password);
    check(pathOf(page) === '/post/create', 'after the login the browser is at ' + pathOf(page));
    check(await page.locator('text=Logged in as ' + user).count() === 1, 'the page does not say who logged in');

    const title = 'Hello from Chromium ' + started;
    await page.fill('input[name=title]', title);
    await page.fill('textarea[name=body]', 'Written through the login form.');
    await Promise.all([page.waitForNavigation(), page.click('button:text("Publish")')]);
    check(new URL(page.url()).pathname === '/post/list', 'publishing led to ' + page.url());
    const flash = await page.$$eval('p.flash', (ps) => ps.map((p) => p.textContent));
    check(JSON.stringify(flash) === JSON.stringify(['Post published.']), 'flash ' + JSON.stringify(flash));
    check(await page.locator('h2', { hasText: title }).count() === 1, 'the new post is not listed');
    await page.reload();
    check(await page.locator('p.flash').count() === 0, 'the flash showed twice');

    await Promise.all([page.waitForNavigation(), page.click('button:text("Log out")')]);
    check(new URL(page.url()).pathname === '/login', 'logging out led to ' + page.url());
    check(await page.locator('text=You are logged out.').count() === 1, 'no word of the logout');
    const cookies = await page.context().cookies();
    const session = cookies.find((c) => c.name === 'quor_session');
    check(session && session.httpOnly && session.sameSite === 'Lax', 'session cookie ' + JSON.stringify(session));

    await page.goto(base + 'post/create');
    check(pathOf(page) === '/login?next=%2Fpost%2Fcreate', 'after the logout Write led to ' + pathOf(page));
}

(async () => {
    const { context, profile } = await launch();
    try {
        const page = context.pages()[0] || await context.newPage();
        await run(page);
        console.log('login steps passed in ' + (Date.now() - started) + ' ms');
    } catch (error) {
        console.error(error.message);
        process.exitCode = 1;
    } finally {
        await context.close();
        fs.rmSync(profile, { recursive: true, force: true });
    }
})();
