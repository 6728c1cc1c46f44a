// ostrevin's three.js add-on: keeps the text of one page element, the element
// with the id "vesk-three", up to date with the named objects on screen, the
// object under the pointer, whether pointer lock is on and the page's state.
// ostrevin reads that element through the browser's accessibility and never
// talks to the page in any other way. For development builds only.
//
//   import { attachKesp } from "./kesp-three.js";
//   attachKesp({ THREE, scene, camera, renderer, state: () => ({ level: 3 }) });
//
// Objects are listed when they have a name (object.name) and lie in front of
// the camera. Returns a function that detaches the add-on.

const VERSION = 3;
const EVERY_MS = 100;
const MAX_OBJECTS = 400;

function fixed(v) {
  return Number.isFinite(v) ? Math.round(v * 100) / 100 : 0;
}

export function attachKesp({ THREE, scene, camera, renderer, state, element } = {}) {
  if (!THREE || !scene || !camera || !renderer) throw new Error("attachKesp needs THREE, scene, camera and renderer");
  let el = element || document.getElementById("vesk-three");
  if (!el) {
    el = document.createElement("div");
    el.id = "vesk-three";
    // Out of sight, but kept in the accessibility tree (not display:none).
    el.style.cssText =
      "position:fixed;left:0;top:0;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:pre;";
    document.body.appendChild(el);
  }
  const raycaster = new THREE.Raycaster();
  const box = new THREE.Box3();
  const corner = new THREE.Vector3();
  const world = new THREE.Vector3();
  let pointer = null; // client coordinates of the last pointer position
  let last = "";

  // An object's box in client pixels, or null when it is behind the camera.
  function screenBox(object, canvasRect) {
    box.setFromObject(object);
    if (box.isEmpty()) return null;
    let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    for (let i = 0; i < 8; i++) {
      corner.set(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z);
      corner.project(camera);
      if (corner.z > 1) return null;
      const x = canvasRect.left + ((corner.x + 1) / 2) * canvasRect.width;
      const y = canvasRect.top + ((1 - corner.y) / 2) * canvasRect.height;
      minX = Math.min(minX, x); minY = Math.min(minY, y); maxX = Math.max(maxX, x); maxY = Math.max(maxY, y);
    }
    return { x: minX, y: minY, w: maxX - minX, h: maxY - minY };
  }

  function worldText(object) {
    object.getWorldPosition(world);
    return `${fixed(world.x)},${fixed(world.y)},${fixed(world.z)}`;
  }

  function depthOf(object) {
    object.getWorldPosition(world);
    return fixed(world.distanceTo(camera.getWorldPosition(corner)));
  }

  // The named object a mesh belongs to: itself, or its nearest named ancestor.
  function named(object) {
    for (let o = object; o; o = o.parent) if (o.name) return o;
    return null;
  }

  function write() {
    // The renderer brings these up to date only when it draws.
    scene.updateMatrixWorld();
    camera.updateMatrixWorld();
    const canvasRect = renderer.domElement.getBoundingClientRect();
    const lines = [`vesk-three ${VERSION}`, `viewport ${document.documentElement.clientWidth}`];
    let count = 0;
    scene.traverseVisible((object) => {
      if (!object.name || object === scene || count >= MAX_OBJECTS) return;
      const b = screenBox(object, canvasRect);
      if (!b || b.w <= 0 || b.h <= 0) return;
      count++;
      lines.push(`o ${fixed(b.x)} ${fixed(b.y)} ${fixed(b.w)} ${fixed(b.h)} ${depthOf(object)} ${worldText(object)} ${object.name}`);
    });
    if (pointer) {
      const ndc = new THREE.Vector2(
        ((pointer.x - canvasRect.left) / canvasRect.width) * 2 - 1,
        -((pointer.y - canvasRect.top) / canvasRect.height) * 2 + 1);
      raycaster.setFromCamera(ndc, camera);
      for (const hit of raycaster.intersectObjects(scene.children, true)) {
        const owner = named(hit.object);
        if (!owner) continue;
        const b = screenBox(owner, canvasRect) || { x: pointer.x - 12, y: pointer.y - 12, w: 24, h: 24 };
        lines.push(`hit ${fixed(pointer.x)} ${fixed(pointer.y)} ${fixed(hit.distance)} ${worldText(owner)} ` +
                   `${fixed(b.x)} ${fixed(b.y)} ${fixed(b.w)} ${fixed(b.h)} ${owner.name}`);
        break;
      }
    }
    lines.push(`locked ${document.pointerLockElement ? 1 : 0}`);
    if (typeof state === "function") {
      try { lines.push(`state ${JSON.stringify(state())}`); } catch (e) { /* a state that cannot be written is left out */ }
    }
    const text = lines.join("\n");
    if (text === last) return;
    last = text;
    // One child per line: every browser keeps each line whole in its accessibility tree.
    el.replaceChildren(...lines.map((line) => {
      const div = document.createElement("div");
      div.textContent = line;
      return div;
    }));
  }

  function onMove(event) { pointer = { x: event.clientX, y: event.clientY }; write(); }
  window.addEventListener("pointermove", onMove, { passive: true });
  window.addEventListener("mousemove", onMove, { passive: true });
  const timer = setInterval(write, EVERY_MS);
  write();
  return () => {
    clearInterval(timer);
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("mousemove", onMove);
  };
}
