// The chart of temperature and humidity: the page's own readings since it
// opened, or a stored range with its minimum-maximum band.
import { $, DASH, ELLIPSIS, clock, day, setText } from './dom.js';
import { ERROR_MARK } from './readings.js';

const CHART_MAX_POINTS = 3600;

export function createChart() {
  const pageOpenedAt = Date.now();
  // What is shown: range in ms back from now (0: since the page opened), the
  // last /history.cgi reply for it ({from, to, gap, width, buckets}), and
  // whether that read failed.
  const stored = { range: 0, history: null, failed: false };
  let samples = [];        // {t, temp, hum}; temp/hum null for gaps
  let samplesUnit = null;  // the temperature unit of every sample kept
  let chartColors = null;

  function addSample(l) {
    // A reading keeps the unit it was read in: another unit starts the chart anew.
    if (l && l.tunit !== samplesUnit) {
      if (samplesUnit !== null) samples = [];
      samplesUnit = l.tunit;
    }
    samples.push({
      t: Date.now(),
      temp: l && l.temperature !== ERROR_MARK ? l.temperature / 10 : null,
      hum: l && l.humidity !== ERROR_MARK ? l.humidity / 10 : null
    });
    if (samples.length > CHART_MAX_POINTS) {
      // Keep the whole span since the page opened at half the detail.
      samples = samples.filter(function (s, i) { return i % 2 === 0; });
    }
    if (!stored.range) drawChart();
  }

  function shownRange() {
    var now = Date.now();
    return stored.range ? { from: now - stored.range, to: now } : { from: pageOpenedAt, to: now + 1 };
  }

  // What the chart shows: points {t, temp, hum, and for the stored history
  // tLo, tHi, hLo, hHi}, the time span, and the distance beyond which two
  // points are not joined (a gap: the program stopped, the device was gone).
  function chartView() {
    if (!stored.range) {
      if (!samples.length) return null;
      var t0 = samples[0].t;
      return { points: samples, t0: t0, t1: Math.max(samples[samples.length - 1].t, t0 + 60000),
        gap: Infinity, band: false };
    }
    var r = shownRange();
    var h = stored.history;
    var points = !h ? [] : h.buckets.map(function (b) {
      // A bucket stands at its middle: its readings spread over its width.
      return { t: b.t + h.width / 2, temp: b.tMean / 10, hum: b.hMean / 10,
        tLo: b.tMin / 10, tHi: b.tMax / 10, hLo: b.hMin / 10, hHi: b.hMax / 10 };
    });
    return { points: points, t0: r.from, t1: r.to, gap: h ? h.gap : Infinity, band: true };
  }

  function niceRange(values, minSpan) {
    var lo = Math.min.apply(null, values);
    var hi = Math.max.apply(null, values);
    if (hi - lo < minSpan) {
      var mid = (hi + lo) / 2;
      lo = mid - minSpan / 2;
      hi = mid + minSpan / 2;
    }
    var raw = (hi - lo) / 4;
    var mag = Math.pow(10, Math.floor(Math.log10(raw)));
    var step = [1, 2, 2.5, 5, 10].map(function (m) { return m * mag; }).filter(function (s) { return s >= raw; })[0];
    return { lo: Math.floor(lo / step) * step, hi: Math.ceil(hi / step) * step, step: step };
  }


  // Runs of points joined by lines: a gap or a missing value ends a run.
  function runsOf(points, key, gap) {
    var runs = [];
    var run = null;
    var prev = null;
    points.forEach(function (p) {
      if (p[key] === null) { run = null; prev = null; return; }
      if (!run || (prev && p.t - prev.t > gap)) { run = []; runs.push(run); }
      run.push(p);
      prev = p;
    });
    return runs;
  }

  function drawChart() {
    var canvas = $('chart');
    var w = canvas.clientWidth;
    var h = canvas.clientHeight;
    if (!w || !h) return;
    var dpr = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
    if (!chartColors) {
      var cs = getComputedStyle(document.documentElement);
      chartColors = {
        temp: cs.getPropertyValue('--temp').trim(), hum: cs.getPropertyValue('--hum').trim(),
        grid: cs.getPropertyValue('--grid').trim(), text: cs.getPropertyValue('--muted').trim()
      };
    }
    var ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, h);
    ctx.font = '11px system-ui, sans-serif';
    var pad = { l: 40, r: 40, t: 8, b: 20 };
    var view = chartView();
    var points = view ? view.points : [];
    var temps = [];
    var hums = [];
    points.forEach(function (p) {
      if (p.temp !== null) temps.push(view.band ? p.tLo : p.temp, view.band ? p.tHi : p.temp);
      if (p.hum !== null) hums.push(view.band ? p.hLo : p.hum, view.band ? p.hHi : p.hum);
    });
    var enough = view && (view.band ? points.length >= 1 : temps.length >= 4 || hums.length >= 4);
    if (!enough) {
      ctx.fillStyle = chartColors.text;
      ctx.textAlign = 'center';
      var empty = !stored.range ? 'Collecting readings' + ELLIPSIS
        : stored.failed ? 'The stored readings cannot be read now'
        : stored.history ? 'No readings stored for this time' : 'Loading' + ELLIPSIS;
      ctx.fillText(empty, w / 2, h / 2);
      setText('chart-span', '');
      canvas.setAttribute('aria-label', 'Chart of temperature and humidity: ' + empty.toLowerCase());
      return;
    }
    var t0 = view.t0;
    var t1 = view.t1;
    var tr = niceRange(temps.length ? temps : [0], 1);
    var hr = niceRange(hums.length ? hums : [0], 2);
    // Both scales get as many steps as the longer one, so they share the grid lines.
    var n = Math.max(Math.round((tr.hi - tr.lo) / tr.step), Math.round((hr.hi - hr.lo) / hr.step));
    tr.hi = tr.lo + n * tr.step;
    hr.hi = hr.lo + n * hr.step;
    var pw = w - pad.l - pad.r;
    var ph = h - pad.t - pad.b;
    function x(t) { return pad.l + (t - t0) / (t1 - t0) * pw; }
    function yT(v) { return pad.t + (1 - (v - tr.lo) / (tr.hi - tr.lo)) * ph; }
    function yH(v) { return pad.t + (1 - (v - hr.lo) / (hr.hi - hr.lo)) * ph; }

    ctx.strokeStyle = chartColors.grid;
    ctx.lineWidth = 1;
    ctx.textBaseline = 'middle';
    var i;
    for (i = 0; i <= n; i++) {
      var yy = Math.round(pad.t + i / n * ph) + 0.5;
      ctx.beginPath(); ctx.moveTo(pad.l, yy); ctx.lineTo(w - pad.r, yy); ctx.stroke();
      ctx.fillStyle = chartColors.temp;
      ctx.textAlign = 'right';
      ctx.fillText(String(+(tr.hi - i * tr.step).toFixed(2)), pad.l - 6, yy);
      ctx.fillStyle = chartColors.hum;
      ctx.textAlign = 'left';
      ctx.fillText(String(+(hr.hi - i * hr.step).toFixed(2)), w - pad.r + 6, yy);
    }
    var spans = [10, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400,
      172800, 345600, 604800].map(function (s) { return s * 1000; });
    var tickStep = spans.filter(function (s) { return (t1 - t0) / s <= Math.max(2, pw / 90); })[0] || 604800000;
    // Ticks of an hour and more fall on the local clock's hours and midnights.
    var zone = tickStep >= 3600000 ? new Date(t0).getTimezoneOffset() * 60000 : 0;
    ctx.fillStyle = chartColors.text;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    var tt;
    for (tt = Math.ceil((t0 - zone) / tickStep) * tickStep + zone; tt <= t1; tt += tickStep) {
      if (x(tt) < pad.l + 24 || x(tt) > w - pad.r - 24) continue;  // clear of the scale labels
      ctx.fillText(tickStep >= 86400000 ? day(tt) : clock(tt, tickStep < 60000), x(tt), h - pad.b + 5);
    }
    ctx.save();
    ctx.beginPath();
    ctx.rect(pad.l, pad.t, pw, ph);
    ctx.clip();
    function band(lo, hi, y, color) {
      ctx.fillStyle = color;
      ctx.globalAlpha = 0.18;
      runsOf(points, lo, view.gap).forEach(function (run) {
        ctx.beginPath();
        var half = run.length === 1 ? 1.5 : 0;
        run.forEach(function (p, k) {
          if (k === 0) ctx.moveTo(x(p.t) - half, y(p[hi]));
          else ctx.lineTo(x(p.t), y(p[hi]));
        });
        if (half) ctx.lineTo(x(run[0].t) + half, y(run[0][hi]));
        for (var k = run.length - 1; k >= 0; k--) ctx.lineTo(x(run[k].t) + (half && k === 0 ? half : 0), y(run[k][lo]));
        if (half) ctx.lineTo(x(run[0].t) - half, y(run[0][lo]));
        ctx.closePath();
        ctx.fill();
      });
      ctx.globalAlpha = 1;
    }
    function line(key, y, color) {
      ctx.strokeStyle = color;
      ctx.fillStyle = color;
      ctx.lineWidth = 2;
      ctx.lineJoin = 'round';
      runsOf(points, key, view.gap).forEach(function (run) {
        if (run.length === 1) {
          // A lone point between gaps: a dot, not lost.
          ctx.beginPath();
          ctx.arc(x(run[0].t), y(run[0][key]), 2, 0, 2 * Math.PI);
          ctx.fill();
          return;
        }
        ctx.beginPath();
        run.forEach(function (p, k) {
          if (k === 0) ctx.moveTo(x(p.t), y(p[key]));
          else ctx.lineTo(x(p.t), y(p[key]));
        });
        ctx.stroke();
      });
    }
    if (view.band) {
      band('hLo', 'hHi', yH, chartColors.hum);
      band('tLo', 'tHi', yT, chartColors.temp);
    }
    line('hum', yH, chartColors.hum);
    line('temp', yT, chartColors.temp);
    ctx.restore();
    var unit = $('temp-unit').textContent;
    if (!stored.range) {
      var minutes = Math.round((points[points.length - 1].t - t0) / 60000);
      setText('chart-span', minutes < 1 ? 'since ' + clock(t0, true) : 'last ' + minutes + ' min');
      var last = points[points.length - 1];
      canvas.setAttribute('aria-label', 'Chart of temperature and humidity since ' + clock(t0, true) +
        (last.temp !== null ? '; now ' + last.temp.toFixed(1) + ' ' + unit +
          ' and ' + last.hum.toFixed(1) + ' % RH' : '; no live reading now'));
      return;
    }
    var lo = Math.min.apply(null, temps);
    var hi = Math.max.apply(null, temps);
    setText('chart-span', day(t0) + ' ' + clock(t0) + ' ' + DASH + ' ' + day(t1) + ' ' + clock(t1));
    canvas.setAttribute('aria-label', 'Chart of stored temperature and humidity from ' + day(t0) + ' ' +
      clock(t0) + ' to ' + day(t1) + ' ' + clock(t1) + '; temperature between ' + lo.toFixed(1) +
      ' and ' + hi.toFixed(1) + ' ' + unit);
  }

  window.addEventListener('resize', drawChart);
  return { stored, addSample, shownRange, draw: drawChart };
}
