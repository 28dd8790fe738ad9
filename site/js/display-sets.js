// The three display sets: which one the page shows for editing (the device is
// not told), read with the session like the console.
import { $, DASH, setText } from './dom.js';
import { deviceKnown, setInUse, shownSet } from './state.js';

export function createDisplaySets(state, api, onShownChanged) {
  $('set-view').addEventListener('change', () => {
    // Only what the page shows: the device is not told.
    state.viewSet = Number($('set-view').value);
    state.viewChosen = true;
    onShownChanged();
  });

  // After each settings read: the other sets too while logged in, else none.
  function read() {
    if (!state.unlocked || !deviceKnown(state)) {
      state.displaySets = null;
      return Promise.resolve();
    }
    return api.displaySets().then((d) => {
      if (!d || !Array.isArray(d.sets) || d.sets.length !== 3) throw new Error('no display sets');
      state.displaySets = d;
      if (!state.viewChosen) state.viewSet = d.inUse === 1 || d.inUse === 2 ? d.inUse : 0;
    }).catch(() => {
      state.displaySets = null;
    });
  }

  function render(known) {
    $('set-bar').hidden = !known;
    if (!known) return;
    const set = shownSet(state);
    const inUse = setInUse(state);
    const view = $('set-view');
    if (view.value !== String(set)) view.value = String(set);
    view.disabled = !state.displaySets;
    setText('set-view-note', !state.displaySets
      ? (state.unlocked ? 'The set in use.' : 'Log in to look at the other sets.')
      : set === inUse ? 'This is the set in use.' : 'Not in use: the display shows set ' + inUse + '.');
    for (const g of state.groups) {
      if (g.setNote) g.setNote.textContent = ' ' + DASH + ' display set ' + set + (set === inUse ? ' (in use)' : '');
    }
  }

  return { read, render };
}
