// Adds the autostart service to the page API, when the API is there.
(function () {
  'use strict';
  const api = window.__VELNOR__;
  if (!api) return;
  const invoke = api.core.invoke;
  api.autostart = {
    enable: function () {
      return invoke('plugin:autostart|enable');
    },
    disable: function () {
      return invoke('plugin:autostart|disable');
    },
    isEnabled: function () {
      return invoke('plugin:autostart|is_enabled');
    },
  };
})();
