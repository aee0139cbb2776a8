/*
    ${UCONTROLLER}Control.js -- what runs in the browser on the ${CONTROLLER}
    pages of ${TITLE}. The pages work without it; with it:

    - a Delete button asks for confirmation in a dialog, instead of on a page
      of its own;
    - the form is checked before it is sent (the model's check), each mistake
      shown beside its field and the first one focused, so nothing typed is
      lost to a round trip;
    - a Save button cannot send the form twice.

    A module, as ${UMODEL}.js is: neither adds a global name.
 */
import model from './${UMODEL}.js';

const control = {
    start: function () {
        Array.prototype.forEach.call(document.querySelectorAll('form.delete'),
            control.confirmDelete);
        var form = document.getElementById('${CONTROLLER}-form');
        if (form) {
            form.addEventListener('submit', control.checkForm);
        }
    },

    confirmDelete: function (form) {
        if (form.elements._confirm) {
            return;  /* the confirmation page itself */
        }
        form.addEventListener('submit', function (event) {
            if (!window.confirm('Delete ' + (form.dataset.what || 'this record') + '?')) {
                event.preventDefault();
                return;
            }
            var confirmed = document.createElement('input');
            confirmed.type = 'hidden';
            confirmed.name = '_confirm';
            confirmed.value = '1';
            form.appendChild(confirmed);
        });
    },

    checkForm: function (event) {
        var form = event.target;
        var first = null;
        Array.prototype.forEach.call(form.querySelectorAll('[data-type]'), function (input) {
            var reason = input.validity && input.validity.badInput
                ? 'must be a number' : model.check(input.dataset.type, input.value);
            var note = document.getElementById(input.id + '-error');
            if (note) {
                note.textContent = reason || '';
            }
            if (reason) {
                input.setAttribute('aria-invalid', 'true');
                first = first || input;
            } else {
                input.removeAttribute('aria-invalid');
            }
        });
        if (first) {
            event.preventDefault();
            first.focus();
            return;
        }
        var buttons = form.querySelectorAll('button[type=submit]');
        window.setTimeout(function () {
            Array.prototype.forEach.call(buttons, function (b) { b.disabled = true; });
        }, 0);
    }
};

document.addEventListener('DOMContentLoaded', control.start);
