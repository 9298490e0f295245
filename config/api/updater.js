// Adds the updater service to the page API, when the API is there.
(function () {
  'use strict';
  const api = window.__VELNOR__;
  if (!api) return;
  const invoke = api.core.invoke;
  api.updater = {
    check: function (options) {
      return invoke('plugin:updater|check', options || {});
    },
    download: function (id) {
      return invoke('plugin:updater|download', { id: id });
    },
    install: function (id) {
      return invoke('plugin:updater|install', { id: id });
    },
    downloadAndInstall: function (id) {
      return invoke('plugin:updater|download_and_install', { id: id });
    },
  };
})();
