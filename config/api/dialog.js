// Adds the dialog service to the page API, when the API is there.
//   open({title, defaultPath, filters: [{name, extensions}], multiple, directory})
//     resolves with the chosen path, the chosen paths (multiple), or null.
(function () {
  'use strict';
  const api = window.__VELNOR__;
  if (!api) return;
  const invoke = api.core.invoke;

  function messageArgs(text, options, buttons) {
    const o = typeof options === 'string' ? { title: options } : options || {};
    return {
      message: String(text),
      title: o.title,
      kind: o.kind,
      okLabel: o.okLabel,
      cancelLabel: o.cancelLabel,
      buttons: buttons,
    };
  }

  api.dialog = {
    open: function (options) {
      return invoke('plugin:dialog|open', { options: options || {} });
    },
    save: function (options) {
      return invoke('plugin:dialog|save', { options: options || {} });
    },
    message: function (text, options) {
      return invoke('plugin:dialog|message', messageArgs(text, options, 'Ok'));
    },
    ask: function (text, options) {
      return invoke('plugin:dialog|message', messageArgs(text, options, 'YesNo'));
    },
    confirm: function (text, options) {
      return invoke('plugin:dialog|message', messageArgs(text, options, 'OkCancel'));
    },
  };
})();
