// Logging in and out, and changing the password.
import { $, announce } from './dom.js';

// A new password's bounds, as the program checks them.
const PASSWORD_MIN_BYTES = 8;
const PASSWORD_MAX_BYTES = 195;

// Why the form's passwords cannot be sent, or ''.
export function newPasswordProblem(current, pw, again) {
  if (current === '') return 'Enter the current password.';
  if (pw === '') return 'Enter the new password.';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(pw)) return 'The password must not contain control characters (such as a tab).';
  // The body separates its fields with "&".
  if (pw.indexOf('&') >= 0) return 'The password must not contain "&".';
  const bytes = new TextEncoder().encode(pw).length;
  if (bytes < PASSWORD_MIN_BYTES) return 'The password is too short: at least ' + PASSWORD_MIN_BYTES + ' bytes.';
  if (bytes > PASSWORD_MAX_BYTES) {
    return 'The password is too long: at most ' + PASSWORD_MAX_BYTES + ' bytes (letters outside ASCII take 2 to 4).';
  }
  if (pw !== again) return 'The two passwords differ.';
  return '';
}

export function createLogin(state, api) {
  function openLogin(reason) {
    var dlg = $('login');
    $('login-reason').textContent = reason || 'Enter the configurator\'s password to unlock editing and the connection controls.';
    $('login-error').textContent = '';
    $('login-pw').value = '';
    if (!dlg.open) dlg.showModal();
    $('login-pw').focus();
  }

  function lock() {
    state.unlocked = false;
    api.setToken('');
    state.emit('locked');
  }

  function wireLogin() {
    $('lock-btn').addEventListener('click', function () {
      if (state.unlocked) {
        lock();
        announce('Editing locked.');
      } else {
        openLogin();
      }
    });
    $('login-cancel').addEventListener('click', function () { $('login').close(); });
    $('login-form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      var pw = $('login-pw').value;
      var button = $('login-submit');
      button.disabled = true;
      $('login-error').textContent = '';
      api.login(pw).then(function (r) {
        var reply = null;
        try { reply = JSON.parse(r.text); } catch (e) { reply = null; }
        var answer = reply ? reply.pswAnswer : null;
        if (r.status === 200 && answer === 'yes') {
          state.unlocked = true;
          api.setToken(reply.token);
          $('login').close();
          state.emit('unlocked');
          announce('Editing unlocked.');
          checkDefaultPassword();
        } else if (r.status === 200 && answer === 'no') {
          $('login-error').textContent = 'Wrong password. Try again.';
          $('login-pw').select();
        } else if (r.status === 429) {
          // Wrong passwords before: the program takes the next one after a wait, so send it then.
          var wait = /(\d+) s/.exec(r.text);
          $('login-error').textContent = r.text + '. The page sends it then by itself.';
          window.setTimeout(function () {
            if ($('login').open && $('login-pw').value === pw) $('login-form').requestSubmit();
          }, (wait ? Number(wait[1]) : 1) * 1000);
        } else {
          // 403 default password from afar, 503 busy or full: the program says why.
          $('login-error').textContent = r.status !== 200 && r.text && r.text.length < 400
            ? r.text : 'The program refused the login (' + r.status + ').';
        }
      }).catch(function () {
        $('login-error').textContent = 'The program did not answer. Is it still running?';
      }).finally(function () { button.disabled = false; });
    });
  }

  function checkDefaultPassword() {
    api.passwordState().then(function (j) {
      $('pw-banner').hidden = !j.defaultPassword;
    }).catch(function () { /* the next login or change asks again */ });
  }

  function wirePasswordChange() {
    $('pw-btn').addEventListener('click', function () {
      for (const id of ['pw-old', 'pw-new', 'pw-again']) $(id).value = '';
      $('pw-error').textContent = '';
      $('pw-dialog').showModal();
      $('pw-old').focus();
    });
    $('pw-cancel').addEventListener('click', function () { $('pw-dialog').close(); });
    $('pw-form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      var current = $('pw-old').value;
      var pw = $('pw-new').value;
      var again = $('pw-again').value;
      var problem = newPasswordProblem(current, pw, again);
      $('pw-error').textContent = problem;
      if (problem) return;
      var button = $('pw-submit');
      button.disabled = true;
      api.changePassword(current, pw, again).then(function (r) {
        var reply = null;
        try { reply = JSON.parse(r.text); } catch (e) { reply = null; }
        if (r.status === 200 && reply && reply.passwordChanged) {
          // The new session has a new write token.
          api.setToken(reply.token);
          $('pw-dialog').close();
          var done = $('pw-done');
          done.textContent = 'Password changed. Every other session was logged out.';
          done.hidden = false;
          window.setTimeout(function () { done.hidden = true; }, 10000);
          checkDefaultPassword();
        } else if (r.status === 200 && reply && reply.pswAnswer === 'no') {
          $('pw-error').textContent = 'The current password is wrong.';
          $('pw-old').select();
        } else if (r.status === 403) {
          $('pw-dialog').close();
          state.emit('session-ended');
        } else {
          // A wrong current password, a wait after one, a refused new one: the program says why.
          $('pw-error').textContent = r.text || 'The program refused the change (' + r.status + ').';
        }
      }).catch(function () {
        $('pw-error').textContent = 'The program did not answer. Is it still running?';
      }).finally(function () { button.disabled = false; });
    });
  }

  state.on('lock', lock);
  state.on('login-needed', openLogin);
  state.on('session-ended', function () {
    if (!state.unlocked) return;
    lock();
    openLogin('Your session has ended. Log in again to use the connection and edit settings.');
  });
  wireLogin();
  wirePasswordChange();
  checkDefaultPassword();
}
