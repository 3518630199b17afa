// The member finder: a text box that looks members up in the ledger as the
// treasurer types part of a name, an e-mail or a phone number, and offers
// the matches in a list under it (an ARIA combobox with a listbox).
//
// The search is native (search_members): case and accents are ignored, and
// inactive members come last. Only the answer to the latest text is drawn;
// answers to earlier keystrokes that arrive late are dropped.
//
// Keyboard: Down/Up move through the matches (Down opens the list), Enter
// chooses the highlighted match, Escape closes the list, or clears the text
// when the list is closed. A click chooses too.
//
// The chosen member's id is held in a hidden input named after the finder,
// so a form reads it as `form.elements[name].value` ('' while none is
// chosen). The finder's element dispatches bubbling events:
//   'member-chosen'  detail: the chosen match (a search_members result)
//   'member-cleared' the text was edited after a choice; nothing is chosen.

import * as api from './api.js';
import { h } from './dom.js';
import { errorText, memberLabel } from './format.js';

export const NOT_CHOSEN = 'Choose a member from the list.';
export const NO_MATCH = 'No member matches.';
export const RESULT_LIMIT = 20;

let finderCount = 0;

// The line that tells namesakes apart: household, e-mail, else phone.
export function matchDetails(match) {
  const parts = [];
  if (match.household_name) parts.push(match.household_name);
  if (match.email) parts.push(match.email);
  else if (match.phone) parts.push(match.phone);
  return parts.join(' · ');
}

// The whole text of a match for its tooltip and for screen readers.
export function matchText(match) {
  const details = matchDetails(match);
  return memberLabel(match) + (details ? ' — ' + details : '') + (match.active === false ? ' (inactive)' : '');
}

// The highlighted index after a key: Down and Up wrap around; -1 means none.
export function movedIndex(index, count, key) {
  if (count === 0) return -1;
  if (key === 'ArrowDown') return index < 0 || index >= count - 1 ? 0 : index + 1;
  if (key === 'ArrowUp') return index <= 0 ? count - 1 : index - 1;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return index;
}

// What a form holds in a finder: the chosen id ('' for none) and the text
// typed. An id of '' with text typed means a name was typed but not chosen.
export function chosenMember(container, name = 'member') {
  const root = container?.querySelector ? container : null;
  const hidden = root?.querySelector(`input[type=hidden][name="${name}"]`);
  const box = root?.querySelector(`input[data-finder="${name}"]`);
  return { id: hidden?.value ?? '', typed: (box?.value ?? '').trim() };
}

// Sets (a match) or clears (null) the choice of a finder made by
// memberFinder, without any event.
export function setChosen(finder, match) {
  finder.finderControl?.choose(match, { quiet: true });
}

// A finder for a form. `name`: the hidden input's name (and the box's
// data-finder); `caption`: its label; `chosen`: a match shown as chosen.
export function memberFinder({ name = 'member', caption = 'Member', chosen = null, id } = {}) {
  const n = ++finderCount;
  const boxId = id ?? `finder-${name}-${n}`;
  const listId = `${boxId}-list`;
  const statusId = `${boxId}-status`;

  const hidden = h('input', { type: 'hidden', name, value: '' });
  const box = h('input', {
    id: boxId,
    type: 'text',
    role: 'combobox',
    autocomplete: 'off',
    spellcheck: 'false',
    'aria-autocomplete': 'list',
    'aria-expanded': 'false',
    'aria-controls': listId,
    'aria-describedby': statusId,
    'data-finder': name,
    placeholder: 'Type a name, e-mail or phone',
  });
  const list = h('ul', { id: listId, role: 'listbox', class: 'finder-list', 'aria-label': caption, hidden: true });
  const status = h('p', { id: statusId, class: 'visually-hidden', 'aria-live': 'polite' });
  // A count of matches is for screen readers; "no match" and failures show.
  const say = (text, { visible = false } = {}) => {
    status.textContent = text;
    status.className = visible ? 'finder-status muted' : 'visually-hidden';
  };
  const root = h('div', { class: 'finder' },
    h('label', { for: boxId }, caption), box, hidden, list, status);

  let matches = [];
  let active = -1;
  let latest = 0; // the number of the newest search; older answers are dropped
  let chosenMatch = null;

  const close = () => {
    list.hidden = true;
    box.setAttribute('aria-expanded', 'false');
    box.removeAttribute('aria-activedescendant');
  };

  const highlight = (index) => {
    active = index;
    [...list.children].forEach((li, i) => li.setAttribute('aria-selected', i === index ? 'true' : 'false'));
    const li = list.children[index];
    if (li) {
      box.setAttribute('aria-activedescendant', li.id);
      li.scrollIntoView?.({ block: 'nearest' });
    } else {
      box.removeAttribute('aria-activedescendant');
    }
  };

  const draw = (found) => {
    matches = found;
    list.replaceChildren(...found.map((m, i) => h('li', {
      id: `${boxId}-option-${i}`,
      role: 'option',
      class: m.active === false ? 'inactive' : null,
      'aria-selected': 'false',
      'data-index': i,
      title: matchText(m),
    },
      h('span', { class: 'finder-name' }, memberLabel(m)),
      m.active === false ? h('span', { class: 'finder-mark' }, ' (inactive)') : null,
      matchDetails(m) ? h('span', { class: 'finder-details' }, matchDetails(m)) : null)));
    if (found.length === 0) {
      close();
      say(NO_MATCH, { visible: true });
      return;
    }
    list.hidden = false;
    box.setAttribute('aria-expanded', 'true');
    say(found.length + (found.length === 1 ? ' member found.' : ' members found.'));
    highlight(0);
  };

  const search = async () => {
    const query = box.value.trim();
    const number = ++latest;
    if (query === '') {
      matches = [];
      close();
      say('');
      return;
    }
    let found;
    try {
      found = await api.searchMembers(query, RESULT_LIMIT);
    } catch (error) {
      if (number !== latest) return;
      matches = [];
      close();
      say(errorText(error), { visible: true });
      return;
    }
    if (number !== latest) return;
    draw(Array.isArray(found) ? found : []);
  };

  const choose = (match, { quiet = false } = {}) => {
    const had = chosenMatch !== null;
    chosenMatch = match;
    hidden.value = match ? match.id : '';
    box.value = match ? memberLabel(match) : '';
    box.title = match ? matchText(match) : '';
    latest += 1; // a search still on its way must not reopen the list
    matches = [];
    close();
    say('');
    if (quiet) return;
    if (match) root.dispatchEvent(new CustomEvent('member-chosen', { bubbles: true, detail: match }));
    else if (had) root.dispatchEvent(new CustomEvent('member-cleared', { bubbles: true }));
  };

  box.addEventListener('input', () => {
    if (chosenMatch !== null) {
      chosenMatch = null;
      hidden.value = '';
      box.title = '';
      root.dispatchEvent(new CustomEvent('member-cleared', { bubbles: true }));
    }
    search();
  });

  box.addEventListener('keydown', (event) => {
    const open = !list.hidden;
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowUp':
        event.preventDefault();
        if (!open) {
          if (box.value.trim() !== '' && chosenMatch === null) search();
          return;
        }
        highlight(movedIndex(active, matches.length, event.key));
        return;
      case 'Home':
      case 'End':
        if (open && matches.length > 0) {
          event.preventDefault();
          highlight(movedIndex(active, matches.length, event.key));
        }
        return;
      case 'Enter':
        if (open) {
          // Enter in an open list chooses; it never submits the form.
          event.preventDefault();
          event.stopPropagation();
          if (active >= 0 && matches[active]) choose(matches[active]);
        }
        return;
      case 'Escape':
        if (open) {
          event.preventDefault();
          event.stopPropagation();
          close();
        } else if (box.value !== '') {
          event.preventDefault();
          event.stopPropagation();
          choose(null);
        }
        return;
      case 'Tab':
        close();
        return;
      default:
    }
  });

  // A press on a match keeps the focus in the box; the click chooses.
  list.addEventListener('mousedown', (event) => event.preventDefault());
  list.addEventListener('click', (event) => {
    const li = event.target instanceof Element ? event.target.closest('li[role=option]') : null;
    if (!li) return;
    const match = matches[Number(li.dataset.index)];
    if (match) choose(match);
    box.focus();
  });

  box.addEventListener('blur', () => close());

  root.finderControl = { choose, box, hidden };
  if (chosen) choose(chosen, { quiet: true });
  return root;
}
