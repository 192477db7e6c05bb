// The page side of the desktop window. It holds no application logic: it
// forwards events to the program and applies what the program sends back,
// a whole body or the changed elements of one. Elements name their handlers
// in data-on-<event> attributes; an element with data-stop-<event> ends the
// event's walk up the tree there, synchronously, before any ancestor sees it.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var bridge = handlers && handlers.bridge;
  var sent = 0;      // events sent so far
  var handled = 0;   // events the program had handled when it rendered

  function send(message) {
    if (bridge) bridge.postMessage(JSON.stringify(message));
  }

  function controlValue(el) {
    if (el.type === 'checkbox' || el.type === 'radio') return el.checked ? 'on' : '';
    return typeof el.value === 'string' ? el.value : '';
  }

  function inField(target) {
    if (!target || target.nodeType !== 1) return false;
    var tag = target.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || !!target.isContentEditable;
  }

  // The event a list box last sent its choice in: until the program has
  // answered it, the box keeps the choice shown.
  var chosenAt = typeof WeakMap === 'function' ? new WeakMap() : null;

  function forward(type, el, ev) {
    var id = el.getAttribute('data-on-' + type);
    if (!id) return;
    sent += 1;
    if (chosenAt && el.tagName === 'SELECT') chosenAt.set(el, sent);
    send({op: 'event', id: id, type: type, value: controlValue(el), key: ev.key || '',
          checked: !!el.checked, seq: sent, scrollTop: el.scrollTop || 0,
          scrollHeight: el.scrollHeight || 0, clientHeight: el.clientHeight || 0,
          inField: type === 'keydown' && inField(ev.target)});
  }

  ['click', 'dblclick', 'mousedown', 'input', 'change', 'keydown'].forEach(function (type) {
    document.addEventListener(type, function (ev) {
      for (var el = ev.target; el && el !== document; el = el.parentNode) {
        if (el.nodeType !== 1) continue;
        forward(type, el, ev);
        if (el.hasAttribute('data-stop-' + type)) {
          ev.stopPropagation();
          break;
        }
      }
    }, false);
  });
  // Enter, leave and scroll do not bubble: a capturing listener sees each element.
  ['mouseenter', 'mouseleave', 'scroll'].forEach(function (type) {
    document.addEventListener(type, function (ev) {
      if (ev.target && ev.target.nodeType === 1) forward(type, ev.target, ev);
    }, true);
  });
  document.addEventListener('submit', function (ev) { ev.preventDefault(); }, true);
  // The wheel goes to the nearest element that listens for it; its default
  // action (the page's scroll) is prevented only where data-prevent-wheel says.
  document.addEventListener('wheel', function (ev) {
    for (var el = ev.target; el && el !== document; el = el.parentNode) {
      if (el.nodeType !== 1 || !el.hasAttribute('data-on-wheel')) continue;
      if (el.hasAttribute('data-prevent-wheel')) {
        ev.preventDefault();
        ev.stopPropagation();
      }
      sent += 1;
      send({op: 'event', id: el.getAttribute('data-on-wheel'), type: 'wheel', value: '', key: '',
            checked: false, seq: sent, scrollTop: 0, scrollHeight: 0, clientHeight: 0,
            deltaX: ev.deltaX || 0, deltaY: ev.deltaY || 0});
      break;
    }
  }, {passive: false});

  function keyOf(node) {
    return node.nodeType === 1 ? (node.getAttribute('data-key') || node.id || undefined) : undefined;
  }

  // A focused control whose events the program has not answered yet keeps
  // what is typed in it, and its caret; afterwards it follows the program.
  function beforeUpdate(from, to) {
    if (from.tagName === 'INPUT' || from.tagName === 'TEXTAREA') {
      var want = to.tagName === 'TEXTAREA' ? to.textContent : (to.getAttribute('value') || '');
      var focused = document.activeElement === from;
      if (focused && handled < sent) {
        to.setAttribute('value', from.value);
        to.value = from.value;
      } else if (from.value !== want) {
        var start = from.selectionStart, end = from.selectionEnd;
        from.value = want;
        if (focused && start !== null) {
          try { from.setSelectionRange(Math.min(start, want.length), Math.min(end, want.length)); } catch (e) {}
        }
      }
      to.value = from.value;
    }
    return true;
  }

  var options = {getNodeKey: keyOf, onBeforeElUpdated: beforeUpdate};

  // A list box shows the option the program marks selected once the program
  // has answered its last choice, whether or not the render changed it: a
  // choice the program refused (the store or the lifecycle said no) goes
  // back to the value it keeps.
  function syncChoices() {
    var boxes = document.getElementById('app').getElementsByTagName('select');
    for (var i = 0; i < boxes.length; i++) {
      var box = boxes[i];
      if (chosenAt && (chosenAt.get(box) || 0) > handled) continue;
      for (var j = 0; j < box.options.length; j++) {
        if (!box.options[j].hasAttribute('selected')) continue;
        if (box.selectedIndex !== j) box.selectedIndex = j;
        break;
      }
    }
  }

  // An element with data-autofocus takes the keyboard focus once, when it
  // first appears (the issue dialog, so its keys work without a click).
  // One with data-scroll-into-view is scrolled into view once, at once.
  var focused = typeof WeakSet === 'function' ? new WeakSet() : null;
  var shown = typeof WeakSet === 'function' ? new WeakSet() : null;
  function autofocus() {
    if (!focused) return;
    var all = document.querySelectorAll('[data-autofocus]');
    for (var i = 0; i < all.length; i++) {
      if (focused.has(all[i])) continue;
      focused.add(all[i]);
      try { all[i].focus({preventScroll: true}); } catch (e) {}
    }
    var panels = document.querySelectorAll('[data-scroll-into-view]');
    for (var j = 0; j < panels.length; j++) {
      if (shown.has(panels[j])) continue;
      shown.add(panels[j]);
      try { panels[j].scrollIntoView({block: 'nearest', inline: 'nearest', behavior: 'instant'}); } catch (e) {}
    }
  }

  window.kavelPatch = function (html, answered) {
    handled = Math.max(handled, answered || 0);
    var root = document.getElementById('app');
    var next = document.createElement('div');
    next.id = 'app';
    next.innerHTML = html;
    morphdom(root, next, options);
    syncChoices();
    autofocus();
    return 'patched';
  };

  // The changed elements of one render, each found by its path of element
  // indexes from the body. A path that does not lead to an element of the
  // expected tag means the page is not what the program thinks: it asks for
  // the whole body instead.
  window.kavelPatchParts = function (json, answered) {
    handled = Math.max(handled, answered || 0);
    var parts = JSON.parse(json);
    for (var i = 0; i < parts.length; i++) {
      var part = parts[i];
      var node = document.getElementById('app');
      for (var j = 0; node && j < part.p.length; j++) node = node.children[part.p[j]];
      if (!node || node.tagName.toLowerCase() !== part.t) return 'resync';
      if (typeof part.h === 'string') {
        morphdom(node, part.h, options);
        continue;
      }
      var keep = {};
      for (var k = 0; k < part.a.length; k++) {
        keep[part.a[k][0]] = true;
        if (node.getAttribute(part.a[k][0]) !== part.a[k][1]) node.setAttribute(part.a[k][0], part.a[k][1]);
      }
      for (var m = node.attributes.length - 1; m >= 0; m--) {
        var name = node.attributes[m].name;
        if (!keep[name]) node.removeAttribute(name);
      }
    }
    syncChoices();
    autofocus();
    return 'patched';
  };

  autofocus();
  send({op: 'ready'});
})();
