// What the panels share: one object, made by the entry module and handed to
// each panel, with a small event channel for what one panel tells the others.
export function createState() {
  const events = new EventTarget();
  return {
    unlocked: false,
    settings: null,     // last settings reply
    displaySets: null,  // last /display_sets.cgi reply; null without a session
    viewSet: null,      // the display set shown for editing; null: the one in use
    viewChosen: false,  // until a set is chosen, the set shown follows the set in use
    rawView: false,     // register values and keys instead of units and labels
    status: null,       // last status reply (null when the program has none)
    statusAt: 0,        // performance.now() when status was read
    freshAt: null,      // Date.now() of the last reading that answered
    live: null,         // last readings reply
    linkKind: 'wait',
    linkText: '',
    hadData: false,
    settingsDue: true,
    fields: {},         // key -> field descriptor with its DOM nodes
    pending: {},        // key -> {text, expected, set, id (the program's write id), state}

    // 'unlocked', 'locked', 'session-ended', 'login-needed' (with the reason to show).
    on(name, fn) { events.addEventListener(name, (ev) => fn(ev.detail)); },
    emit(name, detail) { events.dispatchEvent(new CustomEvent(name, { detail })); },
  };
}

export function setInUse(state) {
  const mode = state.settings ? state.settings.display_mode : 0;
  return mode === 1 || mode === 2 ? mode : 0;
}

export function shownSet(state) {
  return state.displaySets && state.viewSet !== null ? state.viewSet : setInUse(state);
}

// The device's value of `key`, for a display-set key the one of the set shown.
export function deviceValue(state, key) {
  const field = state.fields[key];
  const sets = state.displaySets;
  if (field && field.perSet && sets && state.viewSet !== null && sets.sets[state.viewSet]) {
    return sets.sets[state.viewSet][key];
  }
  return state.settings ? state.settings[key] : undefined;
}

// True once the program has read the whole device now connected. A program
// without the flag: once a reading came.
export function deviceKnown(state) {
  if (state.status && state.status.settingsKnown !== undefined) return !!state.status.settingsKnown;
  return state.hadData;
}

// True when the readings on the page were read from the device now
// connected; false for a program that never read one or has none now.
export function readingsKnown(state) {
  const status = state.status;
  if (status && status.link !== undefined) return state.freshAt !== null && status.link !== 'no device';
  return state.hadData;
}
