// The shell's page API: window.__VELNOR__, with `core.invoke` and one object
// per command group of the shell. A call leaves the page as a "velnor:invoke"
// event on the document; the shell's bridge, in a script world of its own,
// carries it to native code and hands the answer back as a "velnor:reply" event.
(function () {
  'use strict';
  if (window.__VELNOR__) return;

  // Service name -> command names; filled in from the command catalogue.
  const groups = /*COMMAND_GROUPS*/ {};
  const pending = new Map();
  let nextId = 1;

  document.addEventListener('velnor:reply', function (event) {
    if (typeof event.detail !== 'string') return;
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value === undefined ? null : reply.value);
    else call.reject(reply.error);
  });

  // Resolves with the command's result; rejects with the error text.
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      const detail = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent('velnor:invoke', { detail: detail }));
    });
  }

  function camelCase(name) {
    return name.replace(/_([a-z])/g, function (_, c) {
      return c.toUpperCase();
    });
  }

  const api = { core: { invoke: invoke } };
  Object.keys(groups).forEach(function (service) {
    const group = {};
    groups[service].forEach(function (command) {
      group[camelCase(command)] = function (args) {
        return invoke('plugin:' + service + '|' + command, args);
      };
    });
    api[service] = group;
  });
  Object.defineProperty(window, '__VELNOR__', { value: api, enumerable: false });
})();
