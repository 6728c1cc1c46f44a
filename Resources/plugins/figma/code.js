// ostrevin's design-tool plug-in: reports the visible layers of the open page
// to the ostrevin board on this computer, so that a kesp can name the layer
// the tester points at. It reads the document and changes nothing.

const REPORT_EVERY_MS = 700;   // the board calls a report stale after 5 s
const MAX_LAYERS = 4000;       // the board takes at most 20000
const MAX_DEPTH = 12;

figma.showUI(__html__, { visible: false, width: 120, height: 40 });

function intersects(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

function layer(node, parentName, depth) {
  const box = node.absoluteBoundingBox;
  if (!box) return null;
  const out = {
    id: node.id,
    name: String(node.name || node.type),
    type: String(node.type),
    x: box.x, y: box.y, width: box.width, height: box.height,
    depth: depth,
  };
  if (parentName) out.parent = parentName;
  return out;
}

function collect() {
  const viewport = figma.viewport.bounds;
  const nodes = [];
  const queue = figma.currentPage.children.map((n) => [n, "", 1]);
  // Breadth first: the large frames come before their many small layers.
  while (queue.length > 0 && nodes.length < MAX_LAYERS) {
    const [node, parentName, depth] = queue.shift();
    if (node.visible === false) continue;
    const entry = layer(node, parentName, depth);
    if (!entry || !intersects(entry, viewport)) continue;
    nodes.push(entry);
    if (depth < MAX_DEPTH && "children" in node) {
      for (const child of node.children) queue.push([child, entry.name, depth + 1]);
    }
  }
  const selection = [];
  for (const node of figma.currentPage.selection.slice(0, 1)) {
    const entry = layer(node, node.parent && node.parent.type !== "PAGE" ? node.parent.name : "", 0);
    if (entry) selection.push(entry);
  }
  return {
    fileKey: figma.fileKey || "",
    fileName: figma.root.name,
    pageName: figma.currentPage.name,
    viewport: { x: viewport.x, y: viewport.y, width: viewport.width, height: viewport.height },
    zoom: figma.viewport.zoom,
    selection: selection,
    nodes: nodes,
  };
}

function report() {
  try {
    figma.ui.postMessage({ type: "scene", scene: collect() });
  } catch (e) {
    // A page that is still loading has no layers to report yet.
  }
}

figma.on("selectionchange", report);
figma.on("currentpagechange", report);
setInterval(report, REPORT_EVERY_MS);
report();
