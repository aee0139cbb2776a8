/*
    ${UMODEL}.js -- the ${MODEL} records of ${TITLE} as the browser sees them.

    The records live in the ${TABLE} table on the server; the pages are drawn
    there. This file holds the rules a field's text must follow, the same the
    server applies before it stores anything, so that the browser can point
    at a mistake before the form is sent. The server checks again: a page
    without JavaScript, or any other client, gets the same answers.

    A module: it adds no global name (a model named after one of the
    browser's own, such as Event, replaces nothing), and the page's control
    script imports it.
 */
const model = {
    table: '${TABLE}',

    /* The reason a text does not fit a column type, or null when it does. */
    check: function (type, text) {
        if (text === '') {
            return null;
        }
        switch (type) {
        case 'int':
            return /^[-+]?[0-9]+$/.test(text) && Math.abs(Number(text)) <= 9223372036854775807
                ? null : 'must be a whole number';
        case 'float':
            return /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/.test(text) &&
                isFinite(Number(text)) ? null : 'must be a number';
        case 'date':
            return model.isDate(text) ? null : 'must be a date (YYYY-MM-DD)';
        case 'datetime':
            return model.isDate(text) ? null : 'must be a date and time (YYYY-MM-DDTHH:MM)';
        default:
            return null;
        }
    },

    /* YYYY-MM-DD naming a day of the calendar, with an optional time. */
    isDate: function (text) {
        var m = /^(\d{4})-(\d{2})-(\d{2})([T ](\d{2}):(\d{2})(:(\d{2}))?)?$/.exec(text);
        if (!m) {
            return false;
        }
        var day = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3]));
        var sameDay = day.getUTCFullYear() === +m[1] && day.getUTCMonth() === +m[2] - 1 &&
            day.getUTCDate() === +m[3];
        var time = !m[4] || (+m[5] <= 23 && +m[6] <= 59 && (!m[7] || +m[8] <= 59));
        return sameDay && time;
    }
};

export default model;
