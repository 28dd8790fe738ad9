// The page's poll, once a second: the readings and the link, then the
// settings when they may have changed, then the fate of changes sent.
const POLL_MS = 1000;
const SETTINGS_EVERY = 5;  // ticks between settings reads when nothing is pending

export function startPoll(state, api, { readings, settings, history }) {
  let tickCount = 0;

  function applyStatus(r) {
    if (r.status !== 200) {
      state.status = null;  // a program without the status endpoint
      return;
    }
    const status = JSON.parse(r.text);
    state.status = status;
    state.statusAt = performance.now();
    const ms = status.msSinceFresh;
    state.freshAt = ms !== null && ms !== undefined ? Date.now() - ms : status.link !== undefined ? null : state.freshAt;
  }

  function tick() {
    const started = performance.now();
    let liveOk = false;
    let statusOk = false;
    tickCount++;
    api.readings().then((j) => {
      state.live = j;
      liveOk = true;
    }).catch(() => {}).then(() => api.status().then((r) => {
      statusOk = true;
      applyStatus(r);
    }).catch(() => {})).then(() => {
      const kind = readings.deriveLink(liveOk, statusOk)[0];
      // Settings read before the device's first decode hold only zeros:
      // read them again as soon as live data arrives.
      if (kind === 'live' && !state.hadData) state.settingsDue = true;
      if (kind === 'live') state.hadData = true;
      readings.render(liveOk, statusOk);
      history.addSample(kind === 'live' ? state.live : null);
      const needSettings = state.settingsDue || !state.settings || tickCount % SETTINGS_EVERY === 0 ||
        Object.values(state.pending).some((p) => p.state === 'sent');
      if (!liveOk && !statusOk) return null;
      if (!needSettings) {
        settings.render();
        return null;
      }
      return settings.read();
    }).then(() => {
      settings.updateDisabled();
      return settings.checkWrites();
    }).finally(() => {
      window.setTimeout(tick, Math.max(100, POLL_MS - (performance.now() - started)));
    });
  }

  tick();
}
