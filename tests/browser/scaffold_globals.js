/*
    A scaffold named after one of the browser's own names ("event", whose
    model is Event) in headless Chromium: on its pages the browser's Event
    constructor still works and the scaffold's scripts add no global name,
    while they still run (the Delete button asks in a dialog).

    node scaffold_globals.js BASE_URL LABEL

    BASE_URL ends in "/event/". Playwright comes from QUOR_PLAYWRIGHT, Chromium
    is the "chromium" found on PATH. Ends with status 1 and the failed step on
    standard error.
 */
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { chromium } = require(process.env.QUOR_PLAYWRIGHT || 'playwright-core');

const [base, label] = process.argv.slice(2);

function check(condition, what) {
    if (!condition) {
        throw new Error(what);
    }
}

/* What the page's window holds of the names at stake. */
function globals(page) {
    return page.evaluate(() => ({
        native: typeof Event === 'function' && /\[native code\]/.test(String(Event)),
        constructs: (() => {
            try {
                return new Event('x').type === 'x';
            } catch (error) {
                return false;
            }
        })(),
        added: ['EventControl', 'model', 'control'].filter((name) => name in window),
    }));
}

async function main() {
    const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'];
    if (process.getuid && process.getuid() === 0) {
        args.push('--no-sandbox');
    }
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quor-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim(),
        headless: true,
        args,
    });
    context.setDefaultTimeout(15000);
    try {
        const page = await context.newPage();
        const errors = [];
        page.on('pageerror', (error) => errors.push(error.message));
        for (const name of ['edit', 'list']) {
            await page.goto(base + name);
            const seen = await globals(page);
            check(seen.native && seen.constructs, name + ': the browser\'s Event is replaced');
            check(seen.added.length === 0, name + ': global names added: ' + seen.added.join(', '));
        }
        await page.goto(base + 'edit');
        await page.fill('#field-title', 'One');
        await Promise.all([page.waitForURL(/\/event\/list$/), page.click('button:text("Save")')]);
        let asked = '';
        page.once('dialog', (dialog) => { asked = dialog.message(); dialog.dismiss(); });
        await page.click('tr[data-id="1"] >> button:text("Delete")');
        check(asked === 'Delete event 1?', 'the control script did not run: asked "' + asked + '"');
        check(errors.length === 0, 'script errors: ' + errors.join('; '));
    } finally {
        await context.close();
        fs.rmSync(profile, { recursive: true, force: true });
    }
    console.log(label + ': browser steps passed');
}

main().catch((error) => {
    console.error(label + ': ' + (error && error.message ? error.message : error));
    process.exit(1);
});
