// The search and go-to boxes over names.js; pages opened from disk cannot fetch, so the index
// comes as a script of its own.
(function () {
  'use strict';
  var data = window.TARVOLEX_INDEX || { names: [], banks: [] };
  function hex(n, w) { var s = n.toString(16); while (s.length < w) s = '0' + s; return s; }
  function number(t) {
    t = t.replace(/^(\$|0x)/i, '');
    return /^[0-9a-f]+$/i.test(t) ? parseInt(t, 16) : -1;
  }
  // "03:c1a0" is bank $03 at $c1a0; a number alone is a physical address.
  function locate(q) {
    var parts = q.trim().split(':'), i, b;
    if (parts.length === 2) {
      var bank = number(parts[0]), logical = number(parts[1]);
      if (bank < 0 || logical < 0 || logical > 0xffff) return null;
      for (i = 0; i < data.banks.length; i++) {
        b = data.banks[i];
        if (b[0] === bank) return { href: b[2] + '#' + hex(logical, 4), text: hex(bank, 2) + ':' + hex(logical, 4) };
      }
      return null;
    }
    var physical = number(parts[0]);
    if (parts.length !== 1 || physical < 0) return null;
    for (i = 0; i < data.banks.length; i++) {
      b = data.banks[i];
      if (b[1] !== physical >> 13) continue;
      var offset = physical & 0x1fff, at = null;
      for (var s = 0; s < b[3].length; s++) if (b[3][s][0] <= offset) at = b[3][s];
      if (!at) return null;
      var l = (at[1] + offset - at[0]) & 0xffff;
      return { href: b[2] + '#' + hex(l, 4), text: hex(b[0], 2) + ':' + hex(l, 4) };
    }
    return null;
  }
  function search(q) {
    q = q.trim().toLowerCase();
    if (!q) return [];
    var exact = [], start = [], inside = [];
    for (var i = 0; i < data.names.length && exact.length + start.length + inside.length < 400; i++) {
      var n = data.names[i][0].toLowerCase(), at = n.indexOf(q);
      if (at < 0) continue;
      (n === q ? exact : at === 0 ? start : inside).push(data.names[i]);
    }
    return exact.concat(start, inside).slice(0, 60);
  }
  function show(found, items, query) {
    found.textContent = '';
    if (!query.trim()) return;
    items.forEach(function (item) {
      var a = document.createElement('a');
      a.href = item[1];
      a.textContent = item[0] + ' ' + item[2];
      found.appendChild(a);
    });
    if (!items.length) found.textContent = 'nothing found';
  }
  function fragment() {
    try { return decodeURIComponent(location.hash.slice(1)); } catch (e) { return ''; }
  }
  // An address inside a line, or at no line start: the line it lies in.
  function nearest() {
    var id = fragment();
    if (!/^[0-9a-f]{4}$/.test(id) || document.getElementById(id)) return;
    var want = parseInt(id, 16), best = null, bestAt = -1;
    var anchors = document.querySelectorAll('pre i[id]');
    for (var i = 0; i < anchors.length; i++) {
      var at = parseInt(anchors[i].id, 16);
      if (at <= want && at > bestAt) { best = anchors[i]; bestAt = at; }
    }
    if (!best) return;
    var was = document.querySelector('pre i.here');
    if (was) was.classList.remove('here');
    best.classList.add('here');
    best.scrollIntoView();
  }
  document.addEventListener('DOMContentLoaded', function () {
    var q = document.getElementById('q'), go = document.getElementById('go');
    var found = document.getElementById('found');
    if (!q || !go || !found) return;
    q.addEventListener('input', function () { show(found, search(q.value), q.value); });
    document.getElementById('find').addEventListener('submit', function (e) {
      e.preventDefault();
      var hit = document.activeElement === go ? locate(go.value) : search(q.value)[0];
      if (hit) location.href = hit.href || hit[1];
      else found.textContent = 'nothing found';
    });
    // "#search=NAME" and "#goto=ADDRESS" fill the boxes, as if typed.
    var hash = fragment(), m;
    if ((m = /^search=(.*)$/.exec(hash))) { q.value = m[1]; show(found, search(m[1]), m[1]); }
    else if ((m = /^goto=(.*)$/.exec(hash))) {
      go.value = m[1];
      var hit = locate(m[1]);
      show(found, hit ? [[hit.text, hit.href, '']] : [], m[1]);
    }
    nearest();
    window.addEventListener('hashchange', nearest);
  });
})();
