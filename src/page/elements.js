// The page's elements, looked up once when the module is first evaluated (the page's modules run
// after the document is parsed). Node's test runner imports the page's modules too, so nothing
// here touches the DOM unless `document` exists.

import { formFields } from "./constants.js";

export const hasDocument = typeof document !== "undefined";

// Every element with an id, by its id in camelCase ("cp-url" → elements.cpUrl), looked up once.
function collectElements() {
  const found = {};
  if (!hasDocument) return found;
  for (const element of document.querySelectorAll("[id]")) found[element.id.replace(/-([a-z0-9])/g, (_, c) => c.toUpperCase())] = element;
  found.navButtons = [...document.querySelectorAll(".nav-btn[data-view]")];
  found.viewSections = [...document.querySelectorAll("section.view[data-view]")];
  return found;
}

export const elements = collectElements();

// The input of one form field of the saved state, by its key ("cpUrl").
export function formElement(key) {
  const entry = formFields.find(([name]) => name === key);
  return entry && hasDocument ? document.getElementById(entry[1]) : null;
}
