// A table body that holds rows only for the items in and near the window's view, between two spacer
// rows that stand in for the rest, so that a list of 10,000 items costs a few dozen rows. It knows
// nothing of what a row shows: the caller builds the row of an item, and brings up to date a row
// that the list shown before had for the same item. Node's test runner imports this module too: it
// touches the DOM only when asked to show or place rows.
//
// What the body lists as a whole is the last list given to `show`; the table's aria-rowcount and
// each row's aria-rowindex say where the rendered rows sit in it, after the table's one header row
// (the page tests read them). Rows are as high as their wrapped text: each row's height is measured
// once it has been laid out, and rows not laid out yet count at the average so far.

const rowMargin = 240; // px of rows kept beyond each edge of the view
const rowsAtLeast = 24; // rows rendered whatever the geometry says

// `body`: the table's body element (absent under Node); `columns`: the cells a spacer spans;
// `spacerClass`: the spacer rows' class; `rowEstimate`: the height in px counted for a row until
// one is measured; `makeRow(item)`: a new row element; `refreshRow(row, item)`: a row kept from the
// list before, brought up to date.
export function createRowWindow({ body, columns, spacerClass, rowEstimate, makeRow, refreshRow }) {
  let items = [];
  let heights = new Float64Array(0); // 0: not measured yet
  let tops = new Float64Array(1); // tops[i]: the top of row i; [n]: the whole height
  let estimate = rowEstimate;
  let nodes = new Map(); // row index → its element, for the rows rendered now
  let spacerTop = null;
  let spacerBottom = null;
  let width = 0;
  // Item → its row element, of the rows rendered before the list changed.
  let toReuse = new Map();
  const itemOfRow = new WeakMap(); // row element → its item

  function spacer() {
    const row = document.createElement("tr");
    row.className = spacerClass;
    row.setAttribute("aria-hidden", "true");
    const cell = document.createElement("td");
    cell.colSpan = columns;
    row.append(cell);
    return row;
  }

  function newRow(i) {
    const row = makeRow(items[i]);
    row.setAttribute("aria-rowindex", String(i + 2));
    itemOfRow.set(row, items[i]);
    return row;
  }

  // The row of item i of the list shown, if the list shown before had one, with its place brought
  // up to date.
  function reusedRow(i) {
    const item = items[i];
    const row = toReuse.get(item);
    if (!row) return undefined;
    toReuse.delete(item);
    row.setAttribute("aria-rowindex", String(i + 2));
    refreshRow(row, item);
    return row;
  }

  function layOut() {
    const count = items.length;
    tops = new Float64Array(count + 1);
    for (let i = 0; i < count; i++) tops[i + 1] = tops[i] + (heights[i] || estimate);
  }

  // The first row whose bottom lies below the given offset from the top of the body.
  function rowAt(offset) {
    let low = 0;
    let high = items.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (tops[middle + 1] <= offset) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  function rowRange(from, to) {
    const count = items.length;
    const start = Math.min(rowAt(from), Math.max(0, count - rowsAtLeast));
    const end = Math.min(count, Math.max(rowAt(to) + 1, start + rowsAtLeast));
    return { start, end };
  }

  function setSpacers({ start, end }) {
    const count = items.length;
    if (spacerTop) spacerTop.style.height = `${tops[start]}px`;
    if (spacerBottom) spacerBottom.style.height = `${tops[count] - tops[end]}px`;
  }

  // Makes the body hold exactly the rows of the range between the spacers it needs. Elements of
  // rows that stay are neither removed nor moved, so a focused row keeps its focus.
  function renderRange({ start, end }) {
    const count = items.length;
    const wanted = [];
    const rendered = new Map();
    if (start > 0) {
      spacerTop ??= spacer();
      wanted.push(spacerTop);
    }
    for (let i = start; i < end; i++) {
      const node = nodes.get(i) ?? reusedRow(i) ?? newRow(i);
      rendered.set(i, node);
      wanted.push(node);
    }
    toReuse.clear();
    if (end < count) {
      spacerBottom ??= spacer();
      wanted.push(spacerBottom);
    }
    nodes = rendered;
    setSpacers({ start, end });
    const keep = new Set(wanted);
    for (const child of [...body.children]) if (!keep.has(child)) child.remove();
    let cursor = body.firstElementChild;
    for (const node of wanted) {
      if (node === cursor) cursor = cursor.nextElementSibling;
      else body.insertBefore(node, cursor);
    }
  }

  // Records the heights of rendered rows not measured yet; true when one differs from the estimate.
  function measure() {
    let changed = false;
    for (const [i, node] of nodes) {
      if (heights[i] !== 0) continue;
      const height = node.getBoundingClientRect().height;
      if (height <= 0) continue;
      heights[i] = height;
      if (Math.abs(height - estimate) > 0.5) changed = true;
    }
    if (!changed) return false;
    let sum = 0;
    let measured = 0;
    for (const height of heights) {
      if (height === 0) continue;
      sum += height;
      measured += 1;
    }
    if (measured > 0) estimate = sum / measured;
    layOut();
    return true;
  }

  return {
    // Makes `list` the list the body stands for, and renders nothing yet (see place). A row costs
    // more to lay out than to keep: the items shown until now that the new list shows again keep
    // their rows (narrowing a filter mostly keeps the items on top).
    show(list) {
      toReuse = new Map();
      for (const node of nodes.values()) toReuse.set(itemOfRow.get(node), node);
      items = list;
      heights = new Float64Array(list.length);
      nodes = new Map();
      layOut();
      body?.closest("table")?.setAttribute("aria-rowcount", String(list.length + 1));
    },

    // Puts the rows in and near view into the body and measures the new ones. The body's place on
    // the screen does not depend on its rows, so it is read once (`bodyTop`, when the caller read it
    // already); the rows are placed again only when their measured heights move the range in view.
    place(bodyTop) {
      if (!body || items.length === 0) return;
      const shownWidth = body.parentElement?.clientWidth ?? 0;
      if (shownWidth !== width) {
        // Wrapping changes with the width: every height is measured again.
        width = shownWidth;
        heights.fill(0);
        layOut();
      }
      const top = bodyTop ?? body.getBoundingClientRect().top;
      const from = Math.max(0, -top - rowMargin);
      const to = Math.max(from, window.innerHeight - top + rowMargin);
      let range = rowRange(from, to);
      for (let round = 0; round < 3; round++) {
        renderRange(range);
        if (!measure()) return;
        const next = rowRange(from, to);
        if (next.start === range.start && next.end === range.end) {
          setSpacers(range);
          return;
        }
        range = next;
      }
    },

    // The item of a row this window made, or undefined.
    itemOf(row) {
      return itemOfRow.get(row);
    },

    // The rows rendered now.
    renderedRows() {
      return nodes.values();
    },
  };
}
