/*
    ${UMODEL}.js -- the ${MODEL} records of ${TITLE}, kept in the browser.

    Records are plain objects with a numeric id; they are stored under the key
    "${NAME}.${TABLE}" of the browser's local storage.
 */
var ${UMODEL} = {
    key: '${NAME}.${TABLE}',

    all: function () {
        try {
            return JSON.parse(window.localStorage.getItem(this.key) || '[]');
        } catch (e) {
            return [];
        }
    },

    find: function (id) {
        return this.all().filter(function (r) { return r.id === id; })[0] || null;
    },

    save: function (record) {
        var records = this.all();
        if (!record.id) {
            record.id = records.reduce(function (top, r) { return Math.max(top, r.id); }, 0) + 1;
            records.push(record);
        } else {
            records = records.map(function (r) { return r.id === record.id ? record : r; });
        }
        window.localStorage.setItem(this.key, JSON.stringify(records));
        return record;
    },

    remove: function (id) {
        var records = this.all().filter(function (r) { return r.id !== id; });
        window.localStorage.setItem(this.key, JSON.stringify(records));
    }
};
