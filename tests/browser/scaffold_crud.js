/*
    Drives headless Chromium through a scaffolded "post" resource, as a person
    would: two records created, one edited, one deleted (the dialog dismissed
    once, then accepted), the list checked after every step; then a second
    browser with JavaScript off sees the same records, creates one and
    deletes it through the confirmation page. Last, in a narrow window, the
    list scrolls inside its box with every Delete button in reach, and 26
    more posts make two pages to go through with Next and Previous.
    Screenshots of the list and edit pages go to the shots directory.

    node scaffold_crud.js BASE_URL VALUES_JSON SHOTS_DIR LABEL

    BASE_URL ends in "/post/"; VALUES_JSON names a file with the texts to type
    ({ first, title, editedTitle, body }), so the caller can compare the
    database with them afterwards. Playwright comes from QUOR_PLAYWRIGHT (the
    playwright-core directory); Chromium is the "chromium" found on PATH.
    Ends with status 1 and the failed step on standard error.
 */
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { chromium } = require(process.env.QUOR_PLAYWRIGHT || 'playwright-core');

const [base, valuesFile, shots, label] = process.argv.slice(2);
const values = JSON.parse(fs.readFileSync(valuesFile, 'utf8'));
const started = Date.now();

function chromiumOnPath() {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

async function launch(javaScriptEnabled) {
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'];
    if (process.getuid && process.getuid() === 0) {
        args.push('--no-sandbox');
    }
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quor-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumOnPath(),
        headless: true,
        args,
        javaScriptEnabled,
        viewport: { width: 1100, height: 800 },
    });
    context.setDefaultTimeout(15000);
    return { context, profile };
}

function check(condition, what) {
    if (!condition) {
        throw new Error(what);
    }
}

/* The list's rows as { id, cells: [texts of the value cells] }. */
async function rows(page) {
    return page.$$eval('#post-list tbody tr', (trs) => trs.map((tr) => ({
        id: tr.dataset.id,
        cells: Array.from(tr.querySelectorAll('td.value')).map((td) => td.textContent),
    })));
}

/* Checks the list against [id, title] pairs, in order. */
async function expectList(page, expected, step) {
    check(new URL(page.url()).pathname.endsWith('/post/list'), step + ': not on the list: ' + page.url());
    const got = await rows(page);
    const summary = JSON.stringify(got.map((r) => [r.id, r.cells[1]]));
    check(summary === JSON.stringify(expected), step + ': list ' + summary + ', wanted ' +
        JSON.stringify(expected));
    const empty = await page.locator('text=No posts yet.').count();
    check((expected.length === 0) === (empty === 1), step + ': "No posts yet." shown wrongly');
    return got;
}

/* The flash message shown (shown once, after a save or a delete), or none. */
async function expectFlash(page, text, step) {
    const shown = await page.$$eval('p.flash', (ps) => ps.map((p) => p.textContent));
    const wanted = text === null ? [] : [text];
    check(JSON.stringify(shown) === JSON.stringify(wanted), step + ': flash ' + JSON.stringify(shown) +
        ', wanted ' + JSON.stringify(wanted));
}

async function fillPost(page, post) {
    await page.fill('#field-title', post.title);
    await page.fill('#field-body', post.body);
    await page.fill('#field-views', post.views);
    await page.fill('#field-published', post.published);
    await page.setChecked('#field-draft', post.draft);
}

async function save(page) {
    await Promise.all([page.waitForURL(/\/post\/list$/), page.click('button:text("Save")')]);
}

async function withJavaScript(page) {
    await page.goto(base + 'list');
    await expectList(page, [], 'empty list');

    await Promise.all([page.waitForURL(/\/post\/edit$/), page.click('text=New post')]);
    await fillPost(page, { title: values.first, body: 'short', views: '1', published: '2026-01-02', draft: false });
    await save(page);
    await expectList(page, [['1', values.first]], 'first created');
    await expectFlash(page, 'Post saved.', 'first created');
    await page.reload();
    await expectFlash(page, null, 'list reloaded');

    await page.click('text=New post');
    await fillPost(page, { title: values.title, body: values.body, views: '42', published: '2026-12-20', draft: true });
    await page.screenshot({ path: path.join(shots, label + '-edit.png'), fullPage: false });
    await save(page);
    let list = await expectList(page, [['1', values.first], ['2', values.title]], 'second created');
    check(JSON.stringify(list[1].cells.slice(3)) === JSON.stringify(['42', '2026-12-20', 'yes']),
        'second row cells: ' + JSON.stringify(list[1].cells.slice(3)));

    /* The edit form holds exactly what was stored. */
    await Promise.all([page.waitForURL(/edit\?id=2$/), page.click('tr[data-id="2"] >> text=Edit')]);
    check(await page.inputValue('#field-title') === values.title, 'title read back differs');
    check(await page.inputValue('#field-body') === values.body, 'body read back differs');
    check(await page.inputValue('#field-views') === '42', 'views read back differ');
    check(await page.inputValue('#field-published') === '2026-12-20', 'date read back differs');
    check(await page.isChecked('#field-draft'), 'draft not ticked');
    await page.fill('#field-title', values.editedTitle);
    await page.setChecked('#field-draft', false);
    await save(page);
    list = await expectList(page, [['1', values.first], ['2', values.editedTitle]], 'second edited');
    check(list[1].cells[5] === 'no', 'draft still shown as ' + list[1].cells[5]);
    await page.screenshot({ path: path.join(shots, label + '-list.png'), fullPage: true });

    /* Delete asks first: dismissed, nothing changes; accepted, the row goes. */
    let asked = '';
    page.once('dialog', (dialog) => { asked = dialog.message(); dialog.dismiss(); });
    await page.click('tr[data-id="1"] >> button:text("Delete")');
    check(asked === 'Delete post 1?', 'confirmation asked "' + asked + '"');
    await expectList(page, [['1', values.first], ['2', values.editedTitle]], 'delete dismissed');
    page.once('dialog', (dialog) => dialog.accept());
    await Promise.all([page.waitForURL(/\/post\/list$/),
        page.click('tr[data-id="1"] >> button:text("Delete")')]);
    await page.waitForLoadState();
    await expectList(page, [['2', values.editedTitle]], 'first deleted');
    await expectFlash(page, 'Post deleted.', 'first deleted');
}

async function withoutJavaScript(page) {
    /* Another browser sees what the first one stored. */
    await page.goto(base + 'list');
    await expectList(page, [['2', values.editedTitle]], 'second browser');

    await page.click('text=New post');
    await fillPost(page, { title: 'No script', body: '', views: '', published: '', draft: false });
    await save(page);
    await expectList(page, [['2', values.editedTitle], ['3', 'No script']], 'created without JavaScript');

    /* Without JavaScript, Delete shows a confirmation page. */
    await Promise.all([page.waitForURL(/\/post\/edit$/),
        page.click('tr[data-id="3"] >> button:text("Delete")')]);
    check(await page.locator('h1').textContent() === 'Delete post 3?', 'no confirmation page');
    await page.goto(base + 'list');
    await expectList(page, [['2', values.editedTitle], ['3', 'No script']],
        'confirmation left unanswered');
    await page.click('tr[data-id="3"] >> button:text("Delete")');
    await Promise.all([page.waitForURL(/\/post\/list$/), page.click('button:text("Delete")')]);
    await expectList(page, [['2', values.editedTitle]], 'deleted without JavaScript');
}

/* A phone-sized window: the page itself never scrolls sideways, the table
   does inside its box, and a Delete button scrolled to is on screen and
   not covered. */
async function narrowWindow(page) {
    await page.setViewportSize({ width: 400, height: 700 });
    await page.goto(base + 'list');
    await expectList(page, [['2', values.editedTitle]], 'narrow window');
    const widths = await page.evaluate(() => {
        const box = document.querySelector('.table-scroll');
        return { page: document.documentElement.scrollWidth, window: window.innerWidth,
            box: box.clientWidth, table: box.scrollWidth };
    });
    check(widths.page <= widths.window, 'the page is wider than the window: ' + JSON.stringify(widths));
    check(widths.table > widths.box, 'the table does not scroll in its box: ' + JSON.stringify(widths));
    const button = page.locator('tr[data-id="2"] >> button:text("Delete")');
    await button.scrollIntoViewIfNeeded();
    const reachable = await button.evaluate((b) => {
        const r = b.getBoundingClientRect();
        const x = r.left + r.width / 2;
        const y = r.top + r.height / 2;
        return x >= 0 && x <= window.innerWidth && y >= 0 && y <= window.innerHeight &&
            document.elementFromPoint(x, y) === b;
    });
    check(reachable, 'the Delete button cannot be reached in a narrow window');
    await page.screenshot({ path: path.join(shots, label + '-narrow.png'), fullPage: false });
    await page.setViewportSize({ width: 1100, height: 800 });
}

/* 26 more posts (with the form's token, as the form sends them) make 27:
   page 1 holds the first 25 by id, page 2 the other two. */
async function paging(page) {
    await page.goto(base + 'edit');
    const hidden = await page.$$eval('form input[type=hidden]', (inputs) =>
        inputs.map((input) => [input.name, input.value]));
    for (let i = 1; i <= 26; i++) {
        const form = Object.fromEntries(hidden);
        Object.assign(form, { title: 'Paged ' + i, body: '', views: '', published: '' });
        const answer = await page.request.post(base + 'edit', { form, maxRedirects: 0 });
        check(answer.status() === 303, 'paged post ' + i + ' answered ' + answer.status());
    }
    const ids = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => String(from + i));
    await page.goto(base + 'list');
    let got = await rows(page);
    check(JSON.stringify(got.map((r) => r.id)) === JSON.stringify(['2'].concat(ids(4, 27))),
        'page 1 holds ' + JSON.stringify(got.map((r) => r.id)));
    check(await page.locator('nav.pages span').textContent() === 'Page 1 of 2', 'page 1 label');
    check(await page.locator('a[rel=prev]').count() === 0, 'page 1 has a Previous link');
    await Promise.all([page.waitForURL(/list\?page=2$/), page.click('text=Next')]);
    got = await rows(page);
    check(JSON.stringify(got.map((r) => r.id)) === JSON.stringify(['28', '29']),
        'page 2 holds ' + JSON.stringify(got.map((r) => r.id)));
    check(await page.locator('a[rel=next]').count() === 0, 'the last page has a Next link');
    await Promise.all([page.waitForURL(/list\?page=1$/), page.click('text=Previous')]);
    check((await rows(page)).length === 25, 'Previous does not lead back to 25 posts');
}

async function main() {
    fs.mkdirSync(shots, { recursive: true });
    const browsers = [];
    try {
        const first = await launch(true);
        browsers.push(first);
        const page = await first.context.newPage();
        const errors = [];
        page.on('pageerror', (error) => errors.push(error.message));
        await withJavaScript(page);
        check(errors.length === 0, 'script errors: ' + errors.join('; '));

        const second = await launch(false);
        browsers.push(second);
        await withoutJavaScript(await second.context.newPage());

        /* The first browser sees the second one's changes. */
        await page.goto(base + 'list');
        await expectList(page, [['2', values.editedTitle]], 'first browser again');

        await narrowWindow(page);
        await paging(page);
        check(errors.length === 0, 'script errors: ' + errors.join('; '));
    } finally {
        for (const { context, profile } of browsers) {
            await context.close();
            fs.rmSync(profile, { recursive: true, force: true });
        }
    }
    console.log(label + ': browser steps passed in ' + (Date.now() - started) + ' ms');
}

main().catch((error) => {
    console.error(label + ': ' + (error && error.message ? error.message : error));
    process.exit(1);
});
