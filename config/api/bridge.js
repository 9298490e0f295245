// Runs in the shell's own script world in every frame, out of reach of the
// page's scripts. It carries the page's "velnor:invoke" events to native code
// together with this frame's own address, which the page cannot change, and
// hands each answer back as a "velnor:reply" event.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.velnor;
  if (!handler) return;
  document.addEventListener('velnor:invoke', function (event) {
    if (typeof event.detail !== 'string') return;
    const message = JSON.stringify({ url: location.href, request: event.detail });
    handler.postMessage(message).then(
      function (reply) {
        document.dispatchEvent(new CustomEvent('velnor:reply', { detail: String(reply) }));
      },
      function () {}
    );
  });
})();
