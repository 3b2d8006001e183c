// The window page: draws the model the program sends and posts what a person does. Every text of the
// model is set as text (textContent, value), never parsed as markup.
'use strict';

const views = new Map();
let windows = [];
let beeps = 0;
const screen = document.getElementById('screen');
const overlay = document.getElementById('overlay');
const status = document.getElementById('connection');
const SCREEN_HEIGHT = 800;
const TITLE_HEIGHT = 23;
const TOOLBAR_HEIGHT = 49;
const ROW_HEIGHT = 19;
// Per table: the body's scroll offset and the first row last asked of the program.
const scrolls = new Map();

// Events go one after another: each typed key sends the field's whole text, so two in flight at once
// could reach the program in the other order and leave it with an older text. The program answers an
// event as soon as it has queued it; one left unanswered is given up after `postLimit` ms, so a stuck
// request cannot hold back every later event.
const postLimit = 10000;
let posting = Promise.resolve();
function post(event) {
  const body = JSON.stringify(event);
  posting = posting.then(() => {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), postLimit);
    return fetch('/event', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body, signal: abort.signal })
      .catch(() => {})
      .finally(() => clearTimeout(timer));
  });
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function place(e, frame, parentHeight) {
  e.style.left = frame[0] + 'px';
  e.style.top = (parentHeight - frame[1] - frame[3]) + 'px';
  e.style.width = frame[2] + 'px';
  e.style.height = frame[3] + 'px';
}

// The bundled images, named with the whole model: drawn from "/images/<file>". A name without a file
// of its own takes its stem's PNG ("tray.icns" -> "tray.png"), as the program does; any other name
// keeps its sign (image views) or grey box (drawings).
let bundled = new Set();
const bitmaps = new Map();
// The cells being edited in place ("<view>:<row>:<column>") and the text typed so far.
const edits = new Map();
// The open in-place field of each of those cells: a redraw puts back the very element, so its caret and
// selection stay (a person who selected the text and types replaces it, however the model redraws).
const editFields = new Map();

function imageFile(name) {
  if (!name || !/^[A-Za-z0-9_-][A-Za-z0-9._-]*$/.test(name)) return null;
  if (bundled.has(name)) return name;
  const dot = name.lastIndexOf('.');
  if (dot > 0 && name.slice(dot) === '.png') return null;
  const stem = (dot > 0 ? name.slice(0, dot) : name) + '.png';
  return bundled.has(stem) ? stem : null;
}

function imageElement(name, className) {
  const file = imageFile(name);
  if (!file) return null;
  const img = element('img', className);
  img.src = '/images/' + encodeURIComponent(file);
  img.alt = name;
  img.draggable = false;
  return img;
}

// A bundled image for a canvas; until it has loaded, `redraw` runs once it has.
function bitmap(file, redraw) {
  let img = bitmaps.get(file);
  if (!img) {
    img = new Image();
    img.src = '/images/' + encodeURIComponent(file);
    bitmaps.set(file, img);
  }
  if (!img.complete) img.addEventListener('load', redraw, { once: true });
  return img;
}

function drawOperations(canvas, operations, height) {
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  for (const op of operations) {
    const [x, y, w, h] = op.rect;
    const top = height - y - h;
    if (op.op === 'fill') { g.fillStyle = op.color; g.fillRect(x, top, w, h); }
    else if (op.op === 'stroke') { g.strokeStyle = op.color; g.strokeRect(x, top, w, h); }
    else if (op.op === 'text') { g.fillStyle = op.color || '#000'; g.font = op.size + 'px sans-serif'; g.fillText(op.text, x, top + h * 0.8); }
    else if (op.op === 'image') {
      const file = imageFile(op.text);
      const img = file ? bitmap(file, () => drawOperations(canvas, operations, height)) : null;
      g.globalAlpha = op.size;
      // Copy (1) replaces what lies under the image's rectangle; source-over (2) blends into it.
      if (op.operation === 1) g.clearRect(x, top, w, h);
      if (img && img.complete && img.naturalWidth) g.drawImage(img, x, top, w, h);
      else if (!img || img.complete) { g.fillStyle = '#9aa7b6'; g.fillRect(x, top, w, h); }
      g.globalAlpha = 1;
    }
  }
}

// The views changed by the model being applied, while it is applied: a window the page already shows
// draws anew only these and keeps the elements of the others, so the element a person is pressing,
// typing into or scrolling stays the very element while views beside it change (a countdown's bar
// ticking next to the button being clicked: a press and its release on two different drawings of the
// button would be no click at all). Null: every view is drawn anew.
let redrawn = null;

// The element of view `v` inside `oldParent` (the element the view's parent was drawn in before, or
// null): the one already there when the view did not change, with its changed views inside drawn anew;
// a new drawing otherwise.
function viewElement(v, windowId, parentHeight, oldParent) {
  const old = oldParent ? oldParent.querySelector(':scope > .view[data-id="' + v.id + '"]') : null;
  if (old && redrawn && redrawn.has(v.id) && (v.kind === 'table' || v.kind === 'outline') &&
      updateTable(old, v, windowId, parentHeight)) return old;
  if (!old || !redrawn || redrawn.has(v.id)) return buildView(v, windowId, parentHeight, old);
  place(old, v.frame, parentHeight);
  for (const childId of v.children || []) {
    const child = views.get(childId);
    if (!child) continue;
    const before = old.querySelector(':scope > .view[data-id="' + childId + '"]');
    const now = viewElement(child, windowId, v.frame[3], old);
    if (now === before) continue;
    if (before) before.replaceWith(now); else old.append(now);
  }
  return old;
}

// One row of table or outline `v` (its `i`th row sent, `layout` as tableLayout gives it): the row's
// element with its cells and the events they send. Everything it shows and sends follows from the row
// key (rowKey), so a row whose key stayed is kept as it is.
function tableRow(v, row, i, layout, send) {
  const { shown, treeColumn, rowHeight, variable } = layout;
  const index = v.firstRow + i;
  // Every event on the row carries the row's key as the program gave it: when the program's rows
  // changed before the event reached it, it drops the event rather than act on another row.
  const key = row.key;
  const line = element('div', 'row' + (index === v.selectedRow ? ' selected' : '') + (index % 2 ? '' : ' stripe'));
  if (variable) {
    line.style.height = v.heights[i] + 'px';
    line.style.overflow = 'hidden';
  } else if (rowHeight !== ROW_HEIGHT) line.style.height = rowHeight + 'px';
  shown.forEach(([c, ci], position) => {
    const cell = row.cells[ci];
    const d = element('div', 'cell');
    d.style.width = c.width + 'px';
    if (position === treeColumn && v.kind === 'outline') {
      d.style.paddingLeft = (6 + 16 * row.level) + 'px';
      const t = element('span', 'disclosure', row.expandable ? (row.expanded ? '▾' : '▸') : '');
      if (row.expandable) {
        t.addEventListener('click', ev => {
          ev.stopPropagation();
          send('expand', { index, key, value: row.expanded ? 0 : 1 });
        });
      }
      d.append(t);
    }
    if (c.cell === 'button') {
      // A row's own button (its title is the cell's text; no text, no button): pressing it is not
      // a click on the row.
      if (cell.text) {
        const b = element('button', 'cellbutton', cell.text);
        b.addEventListener('click', ev => { ev.stopPropagation(); send('expand', { index, key, value: ci }); });
        b.addEventListener('dblclick', ev => ev.stopPropagation());
        d.append(b);
      }
    } else if (c.cell === 'check') {
      // The program decides what a click on the box changes: the page sends the click and draws the
      // state the program gives back, never its own.
      const box = element('input'); box.type = 'checkbox'; box.checked = cell.state === 1; box.indeterminate = cell.state === -1;
      box.disabled = !cell.enabled;
      box.addEventListener('click', ev => {
        ev.preventDefault();
        ev.stopPropagation();
        send('check', { index, key, value: ci });
      });
      box.addEventListener('dblclick', ev => ev.stopPropagation());
      d.append(box);
    } else {
      // A cell's own drawing (a highlight, an icon) lies under its text, in the cell's coordinates.
      // A text the drawing places is the cell's own text: it stays a text of the page, moved to
      // where the drawing puts it, and the canvas draws the rest (the drawing's icon included).
      // Further texts of a cell that draws several lines (a second line under the title) go on the canvas.
      const placed = (cell.draw || []).find(op => op.op === 'text');
      const drawn = (cell.draw || []).filter(op => op !== placed);
      if (drawn.length) {
        const canvas = element('canvas', 'celldrawing');
        canvas.width = c.width;
        canvas.height = rowHeight;
        if (position === treeColumn && v.kind === 'outline') canvas.style.left = d.style.paddingLeft;
        drawOperations(canvas, drawn, rowHeight);
        d.append(canvas);
      }
      const icon = placed ? null : imageElement(cell.image, 'cellimage');
      if (icon) d.append(icon);
      const label = element('span', 'celltext', cell.text);
      if (variable) { label.style.whiteSpace = 'pre-wrap'; d.style.height = '100%'; }
      if (placed) label.style.marginLeft = placed.rect[0] + 'px';
      d.append(label);
      if (c.editable) {
        // In-place editing: a double click opens a field over the text; Return hands the new text
        // to the program, Escape drops it. The field outlives the redraws that arrive meanwhile.
        const key = v.id + ':' + index + ':' + ci;
        const openField = () => {
          let field = editFields.get(key);
          if (!field) {
            field = element('input', 'celledit');
            field.value = edits.get(key);
            field.addEventListener('input', () => edits.set(key, field.value));
            field.addEventListener('keydown', k => {
              k.stopPropagation();
              if (k.key === 'Enter') {
                edits.delete(key);
                editFields.delete(key);
                send('edit', { index, key, value: ci, text: field.value });
              } else if (k.key === 'Escape') {
                edits.delete(key);
                editFields.delete(key);
                field.replaceWith(field.label);
              }
            });
            field.addEventListener('click', k => k.stopPropagation());
            field.addEventListener('dblclick', k => k.stopPropagation());
            editFields.set(key, field);
          }
          field.label = label;  // the text of the latest drawing, shown again on Escape
          label.replaceWith(field);
          queueMicrotask(() => field.focus());
        };
        label.addEventListener('dblclick', ev => {
          ev.stopPropagation();
          edits.set(key, cell.text);
          editFields.delete(key);
          openField();
        });
        if (edits.has(key)) queueMicrotask(openField);
      }
    }
    if (!cell.enabled) d.style.color = '#999';
    line.append(d);
  });
  line.addEventListener('click', () => send('select', { index, key }));
  line.addEventListener('dblclick', () => send('doubleClick', { index, key }));
  line.addEventListener('contextmenu', ev => {
    ev.preventDefault();
    ev.stopPropagation();
    pointer = [ev.clientX, ev.clientY];
    send('rightClick', { index, key });
  });
  line.dataset.key = rowKey(v, row, i);
  return line;
}

function rowKey(v, row, i) {
  const index = v.firstRow + i;
  return JSON.stringify([index, index === v.selectedRow, Array.isArray(v.heights) ? v.heights[i] : 0, row]);
}

// What a table's drawing depends on beyond its rows: its shown columns, the one holding an outline's
// levels (the first that is no check box column: a box column is too narrow to hold them beside its
// box), the row height and whether rows have heights of their own (sent with the shown rows, their top
// and the whole height). Two models of the same shape differ only in rows, scroll and place.
function tableLayout(v) {
  const shown = v.columns.map((c, i) => [c, i]).filter(([c]) => !c.hidden);
  const treeColumn = Math.max(0, shown.findIndex(([c]) => c.cell !== 'check'));
  const rowHeight = v.rowHeight || ROW_HEIGHT;
  const variable = Array.isArray(v.heights);
  const shape = JSON.stringify([v.kind, v.name, v.columns, rowHeight, variable, v.hidden, v.draw, v.children]);
  return { shown, treeColumn, rowHeight, variable, shape };
}

// Updates table or outline `e`, drawn before, to model `v` in place: a row whose content, place and
// selection stayed is the very element it was, new rows are drawn and rows gone are taken out, so a
// click on a row (or its box or triangle) while the table changes elsewhere lands on a row still in the
// page, and a press and its release stay one click. False when the table's shape changed (columns,
// row height): then it is drawn anew.
function updateTable(e, v, windowId, parentHeight) {
  const layout = tableLayout(v);
  if (e.dataset.shape !== layout.shape || !e.model) return false;
  const body = e.querySelector(':scope > .rows');
  const spacer = body && body.querySelector(':scope > .spacer');
  const lines = spacer && spacer.querySelector(':scope > .lines');
  if (!lines) return false;
  const send = (type, extra) => post(Object.assign({ type, window: windowId, view: v.id }, extra || {}));
  place(e, v.frame, parentHeight);
  e.model = v;
  spacer.style.height = (layout.variable ? v.total : v.rowCount * layout.rowHeight) + 'px';
  lines.style.top = (layout.variable ? v.top : v.firstRow * layout.rowHeight) + 'px';
  const before = new Map();
  for (const line of Array.from(lines.children)) before.set(line.dataset.key, line);
  const rows = v.rows.map((row, i) => {
    const key = rowKey(v, row, i);
    const kept = before.get(key);
    if (!kept) return tableRow(v, row, i, layout, send);
    before.delete(key);
    return kept;
  });
  // Only rows gone or new are moved: a row taken out of the page and put back would lose a press on it.
  for (const line of before.values()) line.remove();
  rows.forEach((line, i) => { if (lines.children[i] !== line) lines.insertBefore(line, lines.children[i] || null); });
  // The program's own scroll (a row made visible) moves the body; the person's place stays otherwise.
  const state = scrolls.get(v.id);
  if (!state || state.asked !== v.firstRow) {
    const top = v.firstRow * layout.rowHeight;
    scrolls.set(v.id, { top, asked: v.firstRow });
    body.dataset.scrollTop = String(top);
  }
  return true;
}

// A new drawing of view `v`; `old` is its previous element, whose unchanged views inside are kept.
function buildView(v, windowId, parentHeight, old) {
  let e;
  const send = (type, extra) => post(Object.assign({ type, window: windowId, view: v.id }, extra || {}));
  switch (v.kind) {
    case 'button':
      if (v.buttonType === 'checkBox' || v.buttonType === 'radio') {
        e = element('label', 'check');
        const box = element('input');
        box.type = v.buttonType === 'radio' ? 'radio' : 'checkbox';
        box.checked = v.state === 1;
        box.indeterminate = v.state === -1;
        box.disabled = !v.enabled;
        box.addEventListener('click', ev => { ev.preventDefault(); send('click'); });
        e.append(box, element('span', '', v.text));
      } else {
        e = element('button', v.bezel === 9 ? 'help' : 'push' + (v.keyEquivalent === '\r' ? ' default' : ''), v.bezel === 9 ? '?' : v.text);
        e.disabled = !v.enabled;
        e.addEventListener('click', () => send('click'));
      }
      break;
    case 'textfield':
      if (v.editable) {
        e = element('input', 'field');
        e.type = v.secure ? 'password' : 'text';
        e.value = v.text;
        e.placeholder = v.placeholder;
        e.disabled = !v.enabled;
        e.addEventListener('input', () => send('type', { text: e.value }));
        e.addEventListener('keydown', ev => {
          if (ev.key === 'Enter') post({ type: 'key', window: windowId, text: '\r' });
          if (ev.key === 'Escape') post({ type: 'key', window: windowId, text: '\u001b' });
        });
      } else {
        e = element('div', 'label', v.text);
      }
      break;
    case 'searchfield': {
      // The field and, while it holds text, its cancel button; the text goes to the program as typed.
      e = element('div', 'search');
      const input = element('input', 'field');
      input.type = 'search';
      input.value = v.text;
      input.placeholder = v.placeholder;
      input.disabled = !v.enabled || !v.editable;
      input.dataset.id = String(v.id) + ':field';
      input.addEventListener('input', () => send('type', { text: input.value }));
      const cancel = element('button', 'cancel', '×');
      cancel.title = 'Cancel';
      cancel.setAttribute('aria-label', 'Cancel');
      cancel.hidden = !v.text;
      cancel.addEventListener('click', () => send('click'));
      e.append(input, cancel);
      break;
    }
    case 'popup':
      e = element('select', 'popup');
      v.items.forEach((title, i) => { const o = element('option', '', title); o.value = String(i); e.append(o); });
      e.selectedIndex = v.selected;
      e.disabled = !v.enabled;
      e.addEventListener('change', () => send('select', { index: e.selectedIndex }));
      break;
    case 'stepper':
      e = element('div', 'stepper');
      for (const [label, index] of [['▲', 1], ['▼', 0]]) {
        const b = element('button', '', label);
        b.addEventListener('click', () => send('step', { index }));
        e.append(b);
      }
      break;
    case 'image': {
      // A bundled image is drawn; a name without a file is shown as a sign.
      const name = v.image || '';
      const img = imageElement(name, 'picture');
      if (img) {
        e = element('div', 'image bundled');
        e.append(img);
      } else {
        const sign = /error/.test(name) ? '⛔' : /warning/.test(name) ? '⚠' : /info/.test(name) ? 'ℹ' : (name.charAt(0) || '?').toUpperCase();
        e = element('div', 'image', sign);
      }
      e.title = name;
      break;
    }
    case 'progress':
      e = element('progress', 'progress');
      e.max = v.max - v.min;
      if (!v.indeterminate) e.value = v.value - v.min;
      break;
    case 'textview':
      e = element('textarea', 'field');
      e.value = v.text;
      e.readOnly = !v.editable;
      e.addEventListener('input', () => send('type', { text: e.value }));
      break;
    case 'box':
      // The frame line runs through the title; the subviews keep the box's own coordinates.
      e = element('div', 'box');
      e.append(element('div', 'boxline'));
      if (v.text) e.append(element('span', 'boxtitle', v.text));
      break;
    case 'tabs': {
      // Pages without tabs (a wizard's) show the selected page alone, with no bar and no frame; the
      // page's label stays on the element for those who read the page without seeing it.
      e = element('div', v.tabless ? 'tabs tabless' : 'tabs');
      e.dataset.page = v.tabs[v.selected] || '';
      if (v.tabless) break;
      const bar = element('div', 'tabbar');
      v.tabs.forEach((label, i) => {
        const b = element('button', i === v.selected ? 'selected' : '', label);
        b.addEventListener('click', () => send('select', { index: i }));
        bar.append(b);
      });
      e.append(bar);
      break;
    }
    case 'table':
    case 'outline': {
      // The program sends the cells of the visible rows only: the body scrolls over a spacer as tall as
      // every row, the sent rows sit at their place in it, and a scroll asks for the rows then shown.
      e = element('div', 'table');
      const layout = tableLayout(v);
      const { shown, rowHeight, variable } = layout;
      const head = element('div', 'header');
      for (const [c] of shown) { const h = element('div', 'cell', c.title); h.style.width = c.width + 'px'; head.append(h); }
      const body = element('div', 'rows');
      // A right click below the rows is one too (the program shows no menu and keeps the selection);
      // keys pressed while the table has the focus go to it ("space" as " ").
      body.addEventListener('contextmenu', ev => {
        ev.preventDefault();
        pointer = [ev.clientX, ev.clientY];
        send('rightClick', { index: -1 });
      });
      e.tabIndex = 0;
      e.addEventListener('keydown', ev => {
        if (['Shift', 'Control', 'Alt', 'Meta', 'Tab'].includes(ev.key) || ev.target !== e) return;
        ev.preventDefault();
        send('viewKey', { text: ev.key === 'Enter' ? '\r' : ev.key === 'Escape' ? '\u001b' : ev.key });
      });
      const spacer = element('div', 'spacer');
      spacer.style.height = (variable ? v.total : v.rowCount * rowHeight) + 'px';
      const lines = element('div', 'lines');
      lines.style.top = (variable ? v.top : v.firstRow * rowHeight) + 'px';
      spacer.append(lines);
      body.append(spacer);
      e.append(head, body);
      for (let i = 0; i < v.rows.length; ++i) lines.append(tableRow(v, v.rows[i], i, layout, send));
      // Where the person left the body, kept across redraws; the program's own scrolls (a row made
      // visible) move it when they differ from the last row asked for.
      const kept = scrolls.get(v.id);
      const top = kept && kept.asked === v.firstRow ? kept.top : v.firstRow * rowHeight;
      scrolls.set(v.id, { top, asked: v.firstRow });
      body.dataset.scrollTop = String(top);
      // The latest model of the table, which an update in place (updateTable) replaces.
      e.model = v;
      e.dataset.shape = layout.shape;
      body.addEventListener('scroll', () => {
        const now = e.model;
        const last = Math.max(0, now.rowCount - now.visibleRows);
        const first = Math.min(last, Math.floor(body.scrollTop / rowHeight));
        const state = scrolls.get(v.id);
        state.top = body.scrollTop;
        if (first !== state.asked) { state.asked = first; send('scroll', { index: first }); }
      });
      break;
    }
    case 'split':
      // The panes are the children; each divider is a handle a person drags within its limits, and the
      // program is told where it was let go.
      e = element('div', 'split');
      v.dividers.forEach((d, index) => {
        const handle = element('div', 'divider');
        const grip = Math.max(v.thickness, 6);
        handle.style.left = (d.position + v.thickness / 2 - grip / 2) + 'px';
        handle.style.width = grip + 'px';
        handle.dataset.index = String(index);
        let at = d.position;
        handle.addEventListener('pointerdown', ev => { handle.setPointerCapture(ev.pointerId); handle.classList.add('dragging'); });
        handle.addEventListener('pointermove', ev => {
          if (!handle.hasPointerCapture(ev.pointerId)) return;
          const box = e.getBoundingClientRect();
          at = Math.min(d.max, Math.max(d.min, ev.clientX - box.left));
          handle.style.left = (at + v.thickness / 2 - grip / 2) + 'px';
        });
        handle.addEventListener('pointerup', ev => {
          if (!handle.hasPointerCapture(ev.pointerId)) return;
          handle.releasePointerCapture(ev.pointerId);
          handle.classList.remove('dragging');
          send('divider', { index, value: Math.round(at) });
        });
        e.append(handle);
      });
      break;
    case 'scroll':
      e = element('div');
      e.style.overflow = 'auto';
      break;
    default:
      e = element('div');
  }
  e.classList.add('view');
  e.dataset.id = String(v.id);
  if (v.name) e.dataset.name = v.name;
  place(e, v.frame, parentHeight);
  if (v.hidden) e.style.display = 'none';
  if (v.draw && v.draw.length) {
    const canvas = element('canvas');
    canvas.width = v.frame[2];
    canvas.height = v.frame[3];
    canvas.style.position = 'absolute';
    canvas.style.left = '0';
    canvas.style.top = '0';
    drawOperations(canvas, v.draw, v.frame[3]);
    e.prepend(canvas);
  }
  for (const childId of v.children || []) {
    const child = views.get(childId);
    if (child) e.append(viewElement(child, windowId, v.frame[3], old));
  }
  return e;
}

function buildWindow(w, z) {
  const div = element('div', 'window' + (w.key ? ' key' : '') + (w.sheetParent ? ' sheet' : ''));
  div.id = 'window-' + w.id;
  div.dataset.title = w.title;
  const toolbarHeight = w.toolbar.length ? TOOLBAR_HEIGHT : 0;
  const chrome = w.sheetParent ? 0 : TITLE_HEIGHT;
  const [x, y, width, height] = w.frame;
  div.style.left = x + 'px';
  div.style.top = (SCREEN_HEIGHT - y - height - chrome - toolbarHeight) + 'px';
  div.style.width = width + 'px';
  div.style.height = (height + chrome + toolbarHeight) + 'px';
  div.style.zIndex = String(z);
  if (!w.sheetParent) {
    const bar = element('div', 'titlebar', w.title);
    if (w.closable) {
      const close = element('button', 'closebox');
      close.title = 'Close';
      close.setAttribute('aria-label', 'Close');
      close.addEventListener('click', () => post({ type: 'close', window: w.id }));
      bar.prepend(close);
    }
    div.append(bar);
  }
  if (w.toolbar.length) {
    const bar = element('div', 'toolbar');
    for (const item of w.toolbar) {
      const b = element('button', [item.attention ? 'attention' : '', item.selected ? 'selected' : ''].join(' ').trim(), item.label);
      b.disabled = !item.enabled;
      b.addEventListener('click', () => post({ type: 'click', window: w.id, view: item.id }));
      bar.append(b);
    }
    div.append(bar);
  }
  const content = element('div', 'content');
  content.style.height = height + 'px';
  const root = views.get(w.content);
  if (root) {
    for (const childId of root.children) {
      const child = views.get(childId);
      if (child) content.append(buildView(child, w.id, height));
    }
  }
  div.append(content);
  return div;
}

// A drawer slides out from behind its parent's edge (1 bottom, 3 top, 0 left, 2 right), inset by its
// offset along that edge. Drawn while opening or open; its views act in the parent window's name.
function buildDrawer(w, d, z) {
  const div = element('div', 'drawer edge' + d.edge + (d.state === 1 ? ' opening' : ''));
  div.id = 'drawer-' + d.id;
  div.dataset.window = String(w.id);
  div.dataset.state = String(d.state);
  const toolbarHeight = w.toolbar.length ? TOOLBAR_HEIGHT : 0;
  const chrome = w.sheetParent ? 0 : TITLE_HEIGHT;
  const [x, y, width, height] = w.frame;
  const [cw, ch] = d.contentSize;
  const windowTop = SCREEN_HEIGHT - y - height - chrome - toolbarHeight;
  const windowBottom = SCREEN_HEIGHT - y + 2;
  let left, top;
  if (d.edge === 1) { left = x + d.offset; top = windowBottom; }
  else if (d.edge === 3) { left = x + d.offset; top = windowTop - ch; }
  else if (d.edge === 0) { left = x - cw; top = SCREEN_HEIGHT - y - height + d.offset; }
  else { left = x + width + 2; top = SCREEN_HEIGHT - y - height + d.offset; }
  div.style.left = left + 'px';
  div.style.top = top + 'px';
  div.style.width = cw + 'px';
  div.style.height = ch + 'px';
  div.style.zIndex = String(z - 1);
  // The content view is drawn itself (a scroll view, say), filling the drawer.
  const root = views.get(d.content);
  if (root) div.append(buildView(root, w.id, ch));
  return div;
}

// Draws anew, inside a window already shown whose frame, title, bars and drawers stayed as they were,
// the views the model being applied changed (`redrawn`); false when there is no such drawing to keep.
function redrawChangedViews(div, w) {
  const content = div.querySelector(':scope > .content');
  const root = views.get(w.content);
  if (!content || !root) return false;
  const holders = [];
  for (const d of w.drawers || []) {
    if (d.state !== 1 && d.state !== 2) continue;
    const holder = document.getElementById('drawer-' + d.id);
    if (!holder || !views.get(d.content)) return false;
    holders.push([holder, d]);
  }
  const shown = [];
  for (const childId of root.children || []) {
    const child = views.get(childId);
    if (child) shown.push(viewElement(child, w.id, w.frame[3], content));
  }
  // Only views taken away or new are moved: an element moved out of the page loses the focus.
  for (const e of Array.from(content.children)) if (!shown.includes(e)) e.remove();
  shown.forEach((e, i) => { if (content.children[i] !== e) content.insertBefore(e, content.children[i] || null); });
  for (const [holder, d] of holders) {
    const before = holder.querySelector(':scope > .view');
    const now = viewElement(views.get(d.content), w.id, d.contentSize[1], holder);
    if (now === before) continue;
    if (before) before.replaceWith(now); else holder.append(now);
  }
  return true;
}

// Draws anew the title and toolbar of window element `div` when only they changed since `was` (a
// toolbar item enabled, a new title), keeping its content: a run starting must not take the tree a
// person is clicking in out of the page. False when more changed (frame, drawers, kind of window).
function redrawBars(div, w, was) {
  const bare = x => JSON.stringify(Object.assign({}, x, { changed: undefined, key: undefined, title: undefined, toolbar: undefined }));
  if (!was || bare(was) !== bare(w) || !!was.toolbar.length !== !!w.toolbar.length) return false;
  const fresh = buildWindow(Object.assign({}, w, { content: -1 }), Number(div.style.zIndex));
  for (const part of ['titlebar', 'toolbar']) {
    const now = fresh.querySelector(':scope > .' + part);
    const then = div.querySelector(':scope > .' + part);
    if (now && then) then.replaceWith(now);
    else if (now || then) return false;
  }
  div.dataset.title = w.title;
  return true;
}

function buildDrawers(w, z) {
  for (const old of Array.from(screen.querySelectorAll('.drawer[data-window="' + w.id + '"]'))) old.remove();
  for (const d of w.drawers || [])
    if (d.state === 1 || d.state === 2) screen.append(buildDrawer(w, d, z));
}

// The items of a menu as a drop-down; a chosen item is clicked in the program, then `done` runs.
function dropdown(m, className, done) {
  const drop = element('div', className);
  for (const item of m.items) {
    if (item.separator) { drop.append(element('div', 'separator')); continue; }
    const entry = element('div', 'item' + (item.enabled ? '' : ' disabled'), (item.state ? '✓ ' : '') + item.title);
    entry.dataset.id = String(item.id);
    entry.addEventListener('click', ev => {
      ev.stopPropagation();
      // The Option key (the program's kOptionKeyMask) picks an item's other form.
      if (item.enabled && !item.submenu) post({ type: 'click', window: 0, view: item.id, value: ev.altKey ? 0x80000 : 0 });
      done();
    });
    drop.append(entry);
  }
  return drop;
}

// The context menu the program opened, at the pointer of the right click (or at its view); a click
// elsewhere takes it down here, and the program's next event ends it there.
let pointer = null;
let dismissedMenu = 0;
function showContextMenu(context) {
  const old = document.getElementById('contextmenu');
  if (!context || context.serial === dismissedMenu) { if (old) old.remove(); return; }
  if (old && old.dataset.serial === String(context.serial)) return;
  if (old) old.remove();
  const drop = dropdown(context.menu, 'dropdown context', () => { dismissedMenu = context.serial; drop.remove(); });
  drop.id = 'contextmenu';
  drop.dataset.serial = String(context.serial);
  let [x, y] = pointer || [0, 0];
  if (!pointer) {
    const target = screen.querySelector('[data-id="' + context.view + '"]');
    if (target) { const r = target.getBoundingClientRect(); x = r.left + 20; y = r.top + 20; }
  }
  drop.style.left = x + 'px';
  drop.style.top = y + 'px';
  document.body.append(drop);
}
document.addEventListener('mousedown', ev => {
  const open = document.getElementById('contextmenu');
  if (open && !open.contains(ev.target)) { dismissedMenu = Number(open.dataset.serial); open.remove(); }
});

function buildMenu(menu) {
  const bar = document.getElementById('menubar');
  bar.replaceChildren();
  if (!menu) return;
  const titles = [menu].concat(menu.items.filter(i => i.submenu).map(i => i.submenu));
  for (const m of titles) {
    const title = element('div', 'menutitle', m.title);
    title.addEventListener('click', () => {
      const open = title.querySelector('.dropdown');
      document.querySelectorAll('.dropdown').forEach(d => d.remove());
      document.querySelectorAll('.menutitle.open').forEach(t => t.classList.remove('open'));
      if (open) return;
      const drop = dropdown(m, 'dropdown', () => { drop.remove(); title.classList.remove('open'); });
      title.classList.add('open');
      title.append(drop);
    });
    bar.append(title);
  }
}

let menuText = '';

// The status item: a corner widget at the menu bar's right end, its image (or title) opening its menu.
let statusText = '';
function buildStatusItem(item) {
  const old = document.getElementById('statusitem');
  // A menu open while the program changed it stays open, showing the new items.
  const wasOpen = !!(old && old.classList.contains('open'));
  if (old) old.remove();
  if (!item) return;
  const corner = element('div', 'statusitem');
  corner.id = 'statusitem';
  corner.dataset.id = String(item.id);
  corner.title = item.toolTip;
  corner.style.minWidth = item.length + 'px';
  const icon = imageElement(item.image, 'statusimage');
  if (icon) corner.append(icon);
  if (item.title || !icon) corner.append(element('span', 'statustitle', item.title || (item.image ? '◉' : '')));
  corner.addEventListener('click', () => {
    const open = corner.querySelector('.dropdown');
    document.querySelectorAll('.dropdown').forEach(d => d.remove());
    document.querySelectorAll('.menutitle.open').forEach(t => t.classList.remove('open'));
    corner.classList.toggle('open', !open && !!item.menu);
    if (open || !item.menu) return;
    const drop = dropdown(item.menu, 'dropdown tray', () => { drop.remove(); corner.classList.remove('open'); });
    corner.append(drop);
  });
  document.getElementById('menubar').append(corner);
  if (wasOpen) corner.click();
}

function apply(message) {
  // A window is drawn anew when it changed: keep the person's place in the field being typed into.
  const active = document.activeElement;
  const focusId = active && active.dataset ? active.dataset.id : undefined;
  const selection = focusId && 'selectionStart' in active ? [active.selectionStart, active.selectionEnd] : null;
  if (message.full) views.clear();
  if (message.images) bundled = new Set(message.images);
  for (const v of message.views) {
    // A text view may send only what was appended to the text this page holds.
    if (v.append !== undefined) {
      const held = views.get(v.id);
      v.text = (held && held.text !== undefined ? held.text : '') + v.append;
      delete v.append;
    }
    views.set(v.id, v);
  }
  // Where each text box was scrolled: one at its end follows the new lines, one the person scrolled
  // up (more than 50 points above the end) stays where it is.
  const places = new Map();
  for (const box of screen.querySelectorAll('textarea[data-id]'))
    places.set(box.dataset.id, box.scrollHeight - box.scrollTop - box.clientHeight > 50 ? box.scrollTop : -1);
  // A window whose own properties stayed keeps its drawing but for the views that changed.
  const bare = w => JSON.stringify(Object.assign({}, w, { changed: undefined, key: undefined }));
  const before = new Map(windows.map(w => [w.id, bare(w)]));
  const shownBefore = new Map(windows.map(w => [w.id, w]));
  redrawn = message.full ? null : new Set(message.views.map(v => v.id));
  const known = new Set(message.windows.map(w => 'window-' + w.id));
  for (const div of Array.from(screen.querySelectorAll('.window'))) if (!known.has(div.id)) div.remove();
  for (const div of Array.from(screen.querySelectorAll('.drawer'))) if (!known.has('window-' + div.dataset.window)) div.remove();
  let modalIndex = -1;
  message.windows.forEach((w, i) => {
    if (message.modal.includes(w.id)) modalIndex = i;
    const z = 10 + 2 * i;
    const existing = document.getElementById('window-' + w.id);
    const kept = existing && w.changed && redrawn && (before.get(w.id) === bare(w) || redrawBars(existing, w, shownBefore.get(w.id))) &&
      redrawChangedViews(existing, w);
    if (existing && (!w.changed || kept)) {
      existing.style.zIndex = String(z);
      for (const d of screen.querySelectorAll('.drawer[data-window="' + w.id + '"]')) d.style.zIndex = String(z - 1);
      existing.classList.toggle('key', w.key);
    } else {
      const div = buildWindow(w, z);
      if (existing) existing.replaceWith(div); else screen.append(div);
      buildDrawers(w, z);
    }
  });
  redrawn = null;
  // A table drawn anew shows the rows where the person left them (an element kept is where it was).
  for (const body of screen.querySelectorAll('[data-scroll-top]')) {
    body.scrollTop = Number(body.dataset.scrollTop);
    delete body.dataset.scrollTop;
  }
  // A modal run dims what lies behind its window (clicks there still go to the program, which
  // refuses them with a beep).
  overlay.hidden = modalIndex < 0;
  if (modalIndex >= 0) overlay.style.zIndex = String(10 + 2 * modalIndex - 1);
  if (message.beeps > beeps && windows.length) {
    const top = screen.querySelector('#window-' + (message.modal[0] || message.windows[message.windows.length - 1].id));
    if (top) { top.classList.remove('beep'); void top.offsetWidth; top.classList.add('beep'); }
  }
  beeps = message.beeps;
  windows = message.windows;
  const menu = JSON.stringify(message.menu || null);
  if (menu !== menuText) { menuText = menu; statusText = ''; buildMenu(message.menu); }
  const corner = JSON.stringify(message.statusItem || null);
  if (corner !== statusText) { statusText = corner; buildStatusItem(message.statusItem); }
  // The field a person is typing into stays the very element it was (value, caret, composition):
  // their typing is newer than the model's echo of it.
  if (focusId && document.activeElement !== active) {
    const fresh = screen.querySelector('[data-id="' + focusId + '"]');
    if (fresh && active.tagName !== 'INPUT' && active.tagName !== 'TEXTAREA') {
      // A table or outline with the focus: its fresh copy takes the focus (it shows the new rows).
      fresh.focus({ preventScroll: true });
    } else if (fresh && fresh.tagName === active.tagName) {
      fresh.replaceWith(active);
      active.focus();
      if (selection) { try { active.setSelectionRange(selection[0], selection[1]); } catch (e) { /* not a text field */ } }
    }
  }
  for (const box of screen.querySelectorAll('textarea[data-id]')) {
    const place = places.has(box.dataset.id) ? places.get(box.dataset.id) : -1;
    box.scrollTop = place < 0 ? box.scrollHeight : place;
  }
  showContextMenu(message.contextMenu);
  document.body.dataset.version = String(message.version);
  copyPasteboard(message.pasteboard);
}

// The program's pasteboard goes onto the browser's clipboard once per change; the page's first model
// only notes the count, so opening the page copies nothing. The copy answers the person's click on
// the copy action, which is what lets the page write the clipboard.
let pasteboardCount = -1;
function copyPasteboard(board) {
  if (!board) return;
  const first = pasteboardCount < 0;
  if (board.changeCount === pasteboardCount) return;
  pasteboardCount = board.changeCount;
  document.body.dataset.pasteboard = String(board.changeCount);
  if (!first && navigator.clipboard) navigator.clipboard.writeText(board.text).catch(() => {});
}

// A program started anew serves under a new address and token, so this page can no longer reach it:
// instead of retrying for ever it asks for the address the new start printed. Only an address of this
// computer's own page is followed.
function askForNewAddress() {
  if (document.getElementById('restart')) return;
  const form = document.createElement('form');
  form.id = 'restart';
  Object.assign(form.style, { position: 'fixed', left: '50%', top: '30%', transform: 'translateX(-50%)',
    background: '#f4f4f4', color: '#111', padding: '16px', border: '1px solid #888', zIndex: 1000, width: '480px' });
  const label = document.createElement('label');
  label.textContent = 'Tessaly cannot be reached at this address any more. When it was started anew, ' +
    'paste the address it printed:';
  const input = document.createElement('input');
  input.id = 'restartAddress';
  input.type = 'text';
  input.style.width = '100%';
  const note = document.createElement('div');
  note.id = 'restartNote';
  const open = document.createElement('button');
  open.type = 'submit';
  open.textContent = 'Open';
  form.append(label, input, open, note);
  form.addEventListener('submit', e => {
    e.preventDefault();
    let address = null;
    try { address = new URL(input.value.trim()); } catch (error) { address = null; }
    const local = address && address.protocol === 'http:' &&
      (address.hostname === '127.0.0.1' || address.hostname === 'localhost') && address.pathname === '/' &&
      address.searchParams.has('t');
    if (!local) { note.textContent = 'That is not an address Tessaly prints.'; return; }
    window.location.href = address.href;
  });
  document.body.append(form);
  input.focus();
}

// A stream error alone does not tell a cut connection or a moment of refusal under load from a program
// that is gone. A 403 does (another start's token): the page asks at once. A request nobody answers is
// tried again, with growing pauses, for a while; only when it has failed at least `probeTries` times over
// at least `probeSpan` ms is the program taken for gone. The stream's own reconnection goes on meanwhile,
// and its opening ends the probing.
const probeTries = 6;
const probeSpan = 15000;
function connect() {
  const events = new EventSource('/events');
  let probe = null;
  const settle = () => {
    if (probe) clearTimeout(probe.timer);
    probe = null;
  };
  const gone = () => {
    settle();
    events.close();
    status.textContent = 'not connected';
    askForNewAddress();
  };
  const attempt = () => {
    const mine = probe;
    fetch('/snapshot', { cache: 'no-store' }).then(r => {
      if (probe !== mine) return;
      if (r.status === 403) { gone(); return; }
      settle();
      // The program answers; a stream the browser gave up on (an error status) is opened anew.
      if (events.readyState === EventSource.CLOSED) connect();
    }).catch(() => {
      if (probe !== mine) return;
      mine.tries += 1;
      if (mine.tries >= probeTries && performance.now() - mine.since >= probeSpan) { gone(); return; }
      mine.timer = setTimeout(attempt, mine.pause);
      mine.pause = Math.min(mine.pause * 2, 4000);
    });
  };
  events.onopen = () => { settle(); status.textContent = 'live'; };
  events.onmessage = e => apply(JSON.parse(e.data));
  events.onerror = () => {
    status.textContent = 'reconnecting…';
    if (probe) return;
    probe = { tries: 0, pause: 500, since: performance.now(), timer: 0 };
    attempt();
  };
}

// The model as it stood when the page was served: drawn at once, then the stream takes over.
const served = document.getElementById('model');
if (served && served.textContent.startsWith('{')) apply(JSON.parse(served.textContent));
connect();
