// A table body that holds rows only for the items in and near the window's view, between two spacer
// rows that stand in for the rest, so that a list of 100,000 items costs a few dozen rows. It knows
// nothing of what a row shows: the caller builds the row of an item, and brings up to date a row
// that the list shown before had for the same item. Node's test runner imports this module too: it
// touches the DOM only when asked to show or place rows.
//
// What the body lists as a whole is the last list given to `show`; the table's aria-rowcount and
// each row's aria-rowindex say where the rendered rows sit in it, after the table's one header row
// (the page tests read them). Rows are as high as their wrapped text: each row's height is measured
// once it has been laid out, and rows not laid out yet count at the average so far. A row that a
// new list keeps unchanged keeps its height too: measuring it again would cost a layout of its own
// before the frame's (a keystroke in a filter keeps most rows in view).
//
// Only rendered rows are ever measured, a few dozen of a list of thousands, so the rows' tops are
// not kept one by one: that would cost a pass over every row of the list at each new list (each
// keystroke in a filter) and again whenever the average moved. The top of row i is i rows at the
// average, plus what the measured rows above it differ from the average by; two Fenwick trees over
// the rows sum the measured heights and count the measured rows above a row.

const rowMargin = 240; // px of rows kept beyond each edge of the view
const rowsAtLeast = 24; // rows rendered whatever the geometry says

// `body`: the table's body element (absent under Node); `columns`: the cells a spacer spans;
// `spacerClass`: the spacer rows' class; `rowEstimate`: the height in px counted for a row until
// one is measured; `makeRow(item)`: a new row element; `refreshRow(row, item)`: a row kept from the
// list before, brought up to date, true when that changed what it shows.
export function createRowWindow({ body, columns, spacerClass, rowEstimate, makeRow, refreshRow }) {
  let count = 0;
  let itemAt = () => undefined;
  let heights = new Float64Array(0); // 0: not measured yet
  // Fenwick trees by row number from 1: the measured heights, and the number of measured rows.
  let heightSums = new Float64Array(1);
  let measuredCounts = new Int32Array(1);
  let highestStep = 0; // the largest power of two not above count (0 for none)
  let measuredHeight = 0;
  let measuredRows = 0;
  let estimate = rowEstimate;
  let nodes = new Map(); // row index → its element, for the rows rendered now
  let spacerTop = null;
  let spacerBottom = null;
  let width = 0;
  // Item → its row element, of the rows rendered before the list changed, and the height measured
  // for it (at the width `width`), if any.
  let toReuse = new Map();
  let reusedHeights = new Map();
  const itemOfRow = new WeakMap(); // row element → its item

  // Every row of the list unmeasured; the arrays of a list as long or longer are used again.
  function forgetHeights() {
    if (heights.length < count) {
      heights = new Float64Array(count);
      heightSums = new Float64Array(count + 1);
      measuredCounts = new Int32Array(count + 1);
    } else if (measuredRows > 0) {
      heights.fill(0);
      heightSums.fill(0);
      measuredCounts.fill(0);
    }
    measuredHeight = 0;
    measuredRows = 0;
    highestStep = count > 0 ? 2 ** Math.floor(Math.log2(count)) : 0;
  }

  function recordHeight(i, height) {
    heights[i] = height;
    measuredHeight += height;
    measuredRows += 1;
    for (let at = i + 1; at <= count; at += at & -at) {
      heightSums[at] += height;
      measuredCounts[at] += 1;
    }
  }

  // The top of row i; for i = count, the whole height.
  function topOf(i) {
    let sum = 0;
    let measured = 0;
    for (let at = i; at > 0; at -= at & -at) {
      sum += heightSums[at];
      measured += measuredCounts[at];
    }
    return (i - measured) * estimate + sum;
  }

  // The first row whose bottom lies below the given offset from the top of the body: the last row
  // whose top does not (tops only grow), found in one walk down the trees.
  function rowAt(offset) {
    let row = 0;
    let sum = 0;
    let measured = 0;
    for (let step = highestStep; step > 0; step >>= 1) {
      const next = row + step;
      if (next > count) continue;
      const nextSum = sum + heightSums[next];
      const nextMeasured = measured + measuredCounts[next];
      if ((next - nextMeasured) * estimate + nextSum > offset) continue;
      row = next;
      sum = nextSum;
      measured = nextMeasured;
    }
    return row;
  }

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
    const item = itemAt(i);
    const row = makeRow(item);
    row.setAttribute("aria-rowindex", String(i + 2));
    itemOfRow.set(row, item);
    return row;
  }

  // The row of item i of the list shown, if the list shown before had one, with its place brought
  // up to date.
  function reusedRow(i) {
    const item = itemAt(i);
    const row = toReuse.get(item);
    if (!row) return undefined;
    toReuse.delete(item);
    row.setAttribute("aria-rowindex", String(i + 2));
    const height = reusedHeights.get(item);
    if (!refreshRow(row, item) && height !== undefined && heights[i] === 0) recordHeight(i, height);
    return row;
  }

  function rowRange(from, to) {
    const start = Math.min(rowAt(from), Math.max(0, count - rowsAtLeast));
    const end = Math.min(count, Math.max(rowAt(to) + 1, start + rowsAtLeast));
    return { start, end };
  }

  function setSpacers({ start, end }) {
    if (spacerTop) spacerTop.style.height = `${topOf(start)}px`;
    if (spacerBottom) spacerBottom.style.height = `${topOf(count) - topOf(end)}px`;
  }

  // Makes the body hold exactly the rows of the range between the spacers it needs. Elements of
  // rows that stay are neither removed nor moved, so a focused row keeps its focus.
  function renderRange({ start, end }) {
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
    reusedHeights.clear();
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

  function readGeometry() {
    return { top: body.getBoundingClientRect().top, width: body.parentElement?.clientWidth ?? 0 };
  }

  // Records the heights of rendered rows not measured yet; true when one differs from the estimate,
  // which then becomes the average of the measured rows.
  function measure() {
    let changed = false;
    for (const [i, node] of nodes) {
      if (heights[i] !== 0) continue;
      const height = node.getBoundingClientRect().height;
      if (height <= 0) continue;
      recordHeight(i, height);
      if (Math.abs(height - estimate) > 0.5) changed = true;
    }
    if (changed) estimate = measuredHeight / measuredRows;
    return changed;
  }

  return {
    // Makes the body stand for a list of `length` items, `at(i)` being item i, and renders nothing
    // yet (see place). A row costs more to lay out than to keep: the items shown until now that the
    // new list shows again keep their rows (narrowing a filter mostly keeps the items on top).
    show(length, at) {
      toReuse = new Map();
      reusedHeights = new Map();
      for (const [i, node] of nodes) {
        const item = itemOfRow.get(node);
        toReuse.set(item, node);
        if (heights[i] !== 0) reusedHeights.set(item, heights[i]);
      }
      count = length;
      itemAt = at;
      forgetHeights();
      nodes = new Map();
      body?.closest("table")?.setAttribute("aria-rowcount", String(length + 1));
    },

    // Puts the rows in and near view into the body and measures the new ones. The body's place on
    // the screen and its width do not depend on its rows, so they are read once (`geometry`, when
    // the caller read it already, before changes that would make the read cost a layout); the rows
    // are placed again only when their measured heights move the range in view.
    place(geometry) {
      if (!body || count === 0) return;
      const { top, width: shownWidth } = geometry ?? readGeometry();
      if (shownWidth !== width) {
        // Wrapping changes with the width: every height is measured again.
        width = shownWidth;
        forgetHeights();
        reusedHeights.clear();
      }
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

    // Where the body is now, for `place`.
    geometry() {
      return body ? readGeometry() : null;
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
