// One edge as the control plane lists it, every field at a neutral value but those a test sets.
export const edge = (fields) => ({
  id: "",
  name: "",
  region: "",
  public_ip: "",
  endpoint: "",
  status: "active",
  created_at: "",
  last_seen: "",
  stale: false,
  ...fields,
});
