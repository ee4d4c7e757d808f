// The Control Center page (placeholder until the full page lands).
if (typeof document !== "undefined")
  document.addEventListener("DOMContentLoaded", async () => {
    const status = document.getElementById("status");
    try {
      status.textContent = `Version ${await window.qvltBridge.core.invoke("get_app_version", {})}`;
    } catch (error) {
      status.textContent = String(error);
    }
  }, { once: true });
