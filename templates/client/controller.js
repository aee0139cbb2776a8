/*
    ${UCONTROLLER}Control.js -- shows and edits the ${LIST} of ${TITLE} in the
    browser: the list page (list.quor) and the edit page (edit.quor). Text is
    always set with textContent, so a record can never add markup.
 */
var ${UCONTROLLER}Control = {
    showList: function (table) {
        var records = ${UMODEL}.all();
        table.textContent = '';
        records.forEach(function (record) {
            var row = table.insertRow();
            var link = document.createElement('a');
            link.href = 'edit.quor?id=' + record.id;
            link.textContent = '#' + record.id;
            row.insertCell().appendChild(link);
            Object.keys(record).forEach(function (name) {
                if (name !== 'id') {
                    row.insertCell().textContent = String(record[name]);
                }
            });
        });
    },

    showEdit: function (form) {
        var id = parseInt(new URLSearchParams(window.location.search).get('id'), 10);
        var record = id ? ${UMODEL}.find(id) : null;
        Array.prototype.forEach.call(form.elements, function (input) {
            if (input.name && record && input.name in record) {
                input.value = record[input.name];
            }
        });
        form.addEventListener('submit', function (event) {
            event.preventDefault();
            var values = record || {};
            Array.prototype.forEach.call(form.elements, function (input) {
                if (input.name) {
                    values[input.name] = input.value;
                }
            });
            ${UMODEL}.save(values);
            window.location.href = 'list.quor';
        });
    }
};
