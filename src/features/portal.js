// The portal session, the enrollment token it issues, the billing banner and the portal's pages.

import { normalizeUrl, parseApiError, parseTime, formatRelativeTime, shownText, isOpenableUrl } from "../page/format.js";
import { elements } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke } from "../page/bridge.js";
import { state, updateState, persist } from "../page/store.js";
import { openExternal, setTimeText, setDisabledPassingFocus, on } from "../page/ui.js";
import { address } from "./address.js";

// Where "Open billing" and the portal pages go when neither the environment nor the control-plane
// address names a portal.
const portalWebsiteUrl = "https://quorvelt.com";
const localPortalUrl = "http://localhost:3000";
const paywallMessageText = "Start a plan (or upgrade) to provision device configs and connect securely.";

const portalState = {
  url: null, // the portal's address, found once per page life
  paywall: null, // what the billing banner shows, or null for no banner
};

// Only http and https addresses leave the page for the browser: a "file:" or custom-scheme address
// handed to the system's default handler could start a program.
function isWebAddress(text) {
  return typeof text === "string" && isOpenableUrl(text.trim());
}

export function inferPortalUrlFromControlPlane(text) {
  const raw = normalizeUrl(text);
  if (!raw) return "";
  let url;
  try {
    url = new URL(raw);
  } catch {
    return "";
  }
  const host = url.hostname;
  if (host === "localhost" || host === "127.0.0.1") return localPortalUrl;
  if (host.startsWith("api.")) return `${url.protocol}//${host.slice(4)}`;
  if (host.startsWith("cp.")) return `${url.protocol}//${host.slice(3)}`;
  return `${url.protocol}//${host}`;
}

// The text after "Portal session: " or "Activation: " for a failed call.
export function failureDetail(parsed, fallback = "") {
  return parsed.message || parsed.text || fallback;
}

export async function loadPortalUrl() {
  if (portalState.url) return portalState.url;
  let configured = null;
  try {
    configured = await invoke("get_portal_url");
  } catch {
    // No environment setting then.
  }
  let found = "";
  if (typeof configured === "string" && configured.trim() !== "") {
    found = normalizeUrl(configured);
    if (!isWebAddress(found)) {
      writeLog("Portal address from the environment ignored: not an http or https address", "warn");
      found = "";
    }
  }
  if (!found) {
    const inferred = inferPortalUrlFromControlPlane(address.asTyped());
    found = isWebAddress(inferred) ? inferred : portalWebsiteUrl;
  }
  // Two openings may race here; the first answer stays for the page's life.
  if (!portalState.url) portalState.url = found;
  return portalState.url;
}

async function openPortalPage(suffix) {
  const base = normalizeUrl(await loadPortalUrl());
  await openExternal(`${base}${suffix}`, "Portal page");
}

async function openEnrollmentPortal() {
  await openPortalPage("/app#enrollment");
}

function portalExpiryMs() {
  return parseTime(state.portal?.expiresAt);
}

// A button turned off here hands the focus on to the next step: once signed in, issuing a token
// (or signing out); once signed out, signing in again.
function setPortalSignedIn(signedIn) {
  const signIn = elements.portalSigninBtn;
  const signOut = elements.portalSignoutBtn;
  const issue = elements.portalIssueEnrollmentBtn;
  if (signedIn) {
    signOut.disabled = false;
    issue.disabled = false;
    setDisabledPassingFocus(signIn, true, [issue, signOut]);
  } else {
    signIn.disabled = false;
    setDisabledPassingFocus(signOut, true, [signIn]);
    setDisabledPassingFocus(issue, true, [signIn]);
  }
}

function setPortalLine(text) {
  setTimeText(elements.portalSessionStatus, `Portal session: ${text}`);
}

export function renderPortalSession() {
  const session = state.portal;
  if (!session || !session.accessToken) {
    setPortalLine("signed out");
    setPortalSignedIn(false);
    return;
  }
  const expiry = portalExpiryMs();
  if (expiry !== null && expiry <= Date.now()) {
    clearPortalSession("Portal session expired; sign in again.");
    return;
  }
  const who = session.email || "signed in";
  setPortalLine(expiry === null ? who : `${who} (${formatRelativeTime(session.expiresAt)})`);
  setPortalSignedIn(true);
}

function clearPortalSession(message) {
  updateState({ portal: null });
  setPortalLine("signed out");
  setPortalSignedIn(false);
  persist();
  writeLog(message, "info");
}

async function portalSignIn() {
  const base = address.normalized();
  if (!base) {
    setPortalLine("missing control plane url");
    return;
  }
  const email = elements.portalEmail.value.trim();
  if (!email) {
    setPortalLine("enter an email address");
    return;
  }
  setPortalLine("signing in...");
  try {
    const answer = await invoke("portal_login_dev", { base_url: base, email });
    const token = typeof answer?.access_token === "string" ? answer.access_token.trim() : "";
    if (!token) throw new Error("Missing access token");
    const answeredEmail = answer.user?.email;
    updateState({
      portal: {
        accessToken: token,
        expiresAt: answer.expires_at || "",
        email: typeof answeredEmail === "string" && answeredEmail !== "" ? answeredEmail : email,
      },
    });
    if (!elements.email.value.trim()) elements.email.value = state.portal.email;
    persist();
    renderPortalSession();
    writeLog(`Portal signed in as ${state.portal.email}`, "ok");
  } catch (error) {
    const parsed = parseApiError(error);
    updateState({ portal: null });
    persist();
    renderPortalSession();
    setPortalLine(failureDetail(parsed, "sign in failed"));
    writeLog(`Portal sign-in failed: ${failureDetail(parsed)}`, "error");
    return;
  }
  if (!elements.enrollmentToken.value.trim()) await portalIssueEnrollmentToken({ silent: true });
}

function portalSignOut() {
  clearPortalSession("Signed out of portal session.");
}

export async function portalIssueEnrollmentToken({ silent = false } = {}) {
  const base = address.normalized();
  const token = state.portal?.accessToken || "";
  if (!base || !token) {
    setPortalLine("sign in to issue tokens");
    return null;
  }
  if (!silent) setPortalLine("issuing enrollment token...");
  try {
    const answer = await invoke("portal_issue_enrollment_token", { base_url: base, user_token: token });
    const issued = typeof answer?.token === "string" ? answer.token.trim() : "";
    if (!issued) throw new Error("Missing enrollment token");
    elements.enrollmentToken.value = issued;
    persist();
    const expiry = parseTime(answer.expires_at);
    setPortalLine(expiry === null ? "token issued" : `token issued (expires ${formatRelativeTime(answer.expires_at)})`);
    writeLog("Enrollment token issued from portal session", "ok");
    clearPaywall();
    return issued;
  } catch (error) {
    const parsed = parseApiError(error);
    if (parsed.status === 401 || parsed.status === 403) clearPortalSession("Portal session expired; sign in again.");
    else if (parsed.status === 402) showPaywall(parsed.message || "Subscription required", parsed.code);
    setPortalLine(failureDetail(parsed, "issue token failed"));
    writeLog(`Enrollment token failed: ${failureDetail(parsed)}`, "error");
    return null;
  }
}

// The billing banner shows portalState.paywall; there is never more than one banner.
function renderPaywall() {
  elements.paywallBanner.hidden = portalState.paywall === null;
  if (portalState.paywall === null) return;
  const { message, code } = portalState.paywall;
  elements.paywallTitle.textContent = shownText(`${message || "Subscription required"}${code ? ` (${code})` : ""}`.trim());
  elements.paywallMessage.textContent = paywallMessageText;
}

export function showPaywall(message, code) {
  portalState.paywall = { message: message ?? null, code: code ?? null };
  renderPaywall();
}

export function clearPaywall() {
  portalState.paywall = null;
  renderPaywall();
}

async function openBilling() {
  const base = address.normalized();
  const token = state.portal?.accessToken || "";
  if (base && token) {
    try {
      const answer = await invoke("portal_billing_portal", { base_url: base, user_token: token });
      const url = typeof answer === "string" ? answer.trim() : "";
      if (url && !isWebAddress(url)) {
        writeLog("Stripe portal unavailable, falling back to website billing: billing portal url is not an http or https address", "warn");
      } else if (url) {
        await invoke("open_external", { url });
        writeLog("Opened Stripe billing portal", "info");
        return;
      }
    } catch (error) {
      const parsed = parseApiError(error);
      if (parsed.status === 401 || parsed.status === 403) clearPortalSession("Portal session expired; sign in again.");
      writeLog(`Stripe portal unavailable, falling back to website billing: ${failureDetail(parsed)}`, "warn");
    }
  }
  await openPortalPage("/billing");
}

export function bindPortal() {
  const clicks = [
    ["openEnrollmentPortalBtn", () => openEnrollmentPortal()],
    ["portalSigninBtn", () => portalSignIn()],
    ["portalSignoutBtn", () => portalSignOut()],
    ["portalIssueEnrollmentBtn", () => portalIssueEnrollmentToken({ silent: false })],
    ["openBillingBtn", () => openBilling()],
    ["dismissPaywallBtn", () => clearPaywall()],
  ];
  for (const [id, handler] of clicks) on(elements[id], "click", handler);
}
