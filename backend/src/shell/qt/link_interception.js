// Opens web, mail and telephone links meant for a new window with the system's default handler
// instead of inside the program: a primary-button click without Meta or Alt on a link whose target
// is "_blank", or made with Ctrl or Shift held. Clicks another handler already cancelled are left
// alone, and so is every other click.
(function () {
  "use strict";
  const bridge = window.qvltBridge;
  if (!bridge) return;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    let element = event.target;
    while (element && !(element instanceof Element)) element = element.parentNode;
    const link = element && element.closest("a[href], area[href]");
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    bridge.core.invoke("plugin:opener|open_url", { url: url.href }).catch((error) => console.error(error));
  });
})();
