// The settings site: each panel gets the shared state and the program's API,
// and tells the others what they need through the state's events.
import { createApi, pageDevice } from './api.js';
import { createConsole } from './console.js';
import { createFiles } from './files.js';
import { createHistory } from './history.js';
import { createLogin } from './login.js';
import { startPoll } from './poll.js';
import { createReadings } from './readings.js';
import { createSettingsPanel } from './settings.js';
import { createState } from './state.js';

const state = createState();
// A device's page ('?id=N') asks the program about that device alone.
const api = createApi(pageDevice(window.location.search));
const settings = createSettingsPanel(state, api);
state.on('unlocked', () => { settings.updateDisabled(); settings.resendAfterLogin(); });
state.on('locked', () => settings.updateDisabled());
createLogin(state, api);
createConsole(state, api);
createFiles(state, api);
const history = createHistory(state, api);
const readings = createReadings(state, () => settings.updateDisabled());

// The controls come once the program has told its keys; the readings run meanwhile.
function loadFields() {
  settings.load().catch(() => window.setTimeout(loadFields, 1000));
}
loadFields();
startPoll(state, api, { readings, settings, history });

// A panel that needs only the state and the API is found in the page: its
// section's data-panel names the module (announced with modulepreload in the
// page's head), whose mount() is handed the section.
for (const section of document.querySelectorAll('section[data-panel]')) {
  const name = section.dataset.panel;
  if (!/^[a-z-]+$/.test(name)) continue;
  import(`./${name}.js`)
    .then((panel) => panel.mount(section, state, api))
    .catch((error) => console.error(`Panel ${name} could not start:`, error));
}
