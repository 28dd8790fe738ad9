// The stored history in the chart: the ranges, their reads from the program
// and the shown range's CSV download.
import { createChart } from './chart.js';
import { $ } from './dom.js';

const HISTORY_REFRESH_MS = 60000;
const HISTORY_MAX_POINTS = 2000;  // the most buckets the program gives

export function createHistory(state, api) {
  const chart = createChart();
  const stored = chart.stored;
  let timer = 0;
  let asked = 0;  // number of the newest history request; older answers are dropped
  const rangeButtons = () => document.querySelectorAll('.range');

  function updateCsvLink() {
    const link = $('csv-link');
    if (link.hidden) return;
    const r = chart.shownRange();
    link.href = api.historyCsvUrl(Math.floor(r.from), Math.ceil(r.to));
  }

  function load() {
    window.clearTimeout(timer);
    if (!stored.range) return;
    const r = chart.shownRange();
    const points = Math.max(60, Math.min(HISTORY_MAX_POINTS, Math.round($('chart').clientWidth || 600)));
    const ticket = ++asked;
    api.history(Math.floor(r.from), Math.ceil(r.to), points).then((reply) => {
      if (ticket !== asked) return;
      stored.history = reply;
      stored.failed = false;
    }).catch(() => {
      if (ticket !== asked) return;
      stored.failed = true;
    }).then(() => {
      if (ticket !== asked) return;
      chart.draw();
      updateCsvLink();
      timer = window.setTimeout(load, stored.range <= 3600000 ? 10000 : HISTORY_REFRESH_MS);
    });
  }

  function chooseRange(range) {
    stored.range = range;
    stored.history = null;
    stored.failed = false;
    for (const b of rangeButtons()) {
      b.setAttribute('aria-pressed', Number(b.getAttribute('data-range')) === range ? 'true' : 'false');
    }
    $('chart-band').hidden = !range;
    document.querySelector('.chart-box').classList.toggle('stored', !!range);
    updateCsvLink();
    chart.draw();
    load();
  }

  for (const b of rangeButtons()) {
    b.addEventListener('click', () => chooseRange(Number(b.getAttribute('data-range'))));
  }
  // The ranges and the download need the stored history; without it the live chart stays alone.
  api.keepsHistory().then((kept) => {
    $('csv-link').hidden = !kept;
    for (const b of rangeButtons()) {
      if (b.getAttribute('data-range') !== '0') b.hidden = !kept;
    }
    updateCsvLink();
  }).catch(() => {});

  return {
    // Each poll's reading, or null when there was none.
    addSample(live) {
      chart.addSample(live);
      updateCsvLink();
    },
  };
}
