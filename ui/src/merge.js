// Merging two records of the same person, a card on the People panel. The
// treasurer finds the member to keep and the duplicate with two member
// finders; once both are chosen the card shows what the merge would move
// (gifts, pledges, household, e-mail, phone and lifetime giving of both, and
// the kept member after the merge), and "Merge members" asks for a
// confirmation, then merges in one native command.
//
// The card carries its own handlers (it is drawn inside another panel).

import * as api from './api.js';
import { act } from './app.js';
import { confirmDialog, showMessage } from './dialogs.js';
import { h, card, focusFirst, hiddenText, replaceContent, table } from './dom.js';
import { chosenMember, memberFinder, NOT_CHOSEN } from './finder.js';
import { errorText, moneyText } from './format.js';

export const SAME_MEMBER = 'A member cannot be merged with itself.';

// The rows of the preview table: what each side has, and the kept member
// after the merge. `households` maps household ids to names.
export function previewRows(preview, households = new Map()) {
  const { keep, duplicate, after } = preview;
  const household = (side) => (side.household_id ? households.get(side.household_id) ?? side.household_id : '—');
  const text = (value) => (value === null || value === undefined || value === '' ? '—' : String(value));
  return [
    ['Name', keep.name, duplicate.name, after.name],
    ['Gifts', String(keep.gift_count), String(duplicate.gift_count), String(after.gift_count)],
    ['Pledges', String(keep.pledge_count), String(duplicate.pledge_count), String(after.pledge_count)],
    ['Household', household(keep), household(duplicate), household(after)],
    ['E-mail', text(keep.email), text(duplicate.email), text(after.email)],
    ['Phone', text(keep.phone), text(duplicate.phone), text(after.phone)],
    ['Lifetime giving', moneyText(keep.giving_total_cents), moneyText(duplicate.giving_total_cents),
      moneyText(after.giving_total_cents)],
  ];
}

// The question asked before a merge.
export function mergeQuestion(preview) {
  const { keep, duplicate } = preview;
  const plural = (n, one, many) => n + ' ' + (n === 1 ? one : many);
  return 'Merge ' + duplicate.name + ' into ' + keep.name + '? '
    + plural(duplicate.gift_count, 'gift', 'gifts') + ' and ' + plural(duplicate.pledge_count, 'pledge', 'pledges')
    + ' move to ' + keep.name + ', and the record of ' + duplicate.name + ' is removed.';
}

export function mergeCard() {
  const submit = h('button', { type: 'submit', disabled: true }, 'Merge members');
  const form = h('form', { id: 'merge-form', novalidate: true },
    memberFinder({ name: 'keep', caption: 'Member to keep' }),
    memberFinder({ name: 'duplicate', caption: 'Duplicate (removed)' }),
    submit);
  const preview = h('div', { id: 'merge-preview', 'aria-live': 'polite' });
  const root = card('Merge two members', form, preview);
  const households = new Map();
  let shown = null; // the preview drawn for the chosen pair
  let asked = 0; // the number of the newest preview request

  const clear = () => {
    shown = null;
    submit.disabled = true;
    preview.replaceChildren();
  };

  const update = async () => {
    const keep = chosenMember(form, 'keep');
    const duplicate = chosenMember(form, 'duplicate');
    clear();
    if (keep.id === '' || duplicate.id === '') return;
    if (keep.id === duplicate.id) {
      replaceContent(preview, h('p', { class: 'banner warn', role: 'alert' }, SAME_MEMBER));
      return;
    }
    const number = ++asked;
    let result;
    try {
      result = await api.previewMemberMerge(keep.id, duplicate.id);
    } catch (error) {
      if (number === asked) replaceContent(preview, h('p', { class: 'banner warn', role: 'alert' }, errorText(error)));
      return;
    }
    if (number !== asked) return;
    shown = result;
    submit.disabled = false;
    replaceContent(preview, table([hiddenText('Item'), 'Keep', 'Duplicate', 'After the merge'], previewRows(result, households)));
  };

  form.addEventListener('member-chosen', (event) => {
    const match = event.detail;
    if (match?.household_id && match.household_name) households.set(match.household_id, match.household_name);
    update();
  });
  form.addEventListener('member-cleared', () => {
    asked += 1;
    clear();
  });

  let merging = false;
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (merging) return;
    const keep = chosenMember(form, 'keep');
    const duplicate = chosenMember(form, 'duplicate');
    const missing = keep.id === '' ? 'keep' : duplicate.id === '' ? 'duplicate' : null;
    if (missing) {
      await showMessage(NOT_CHOSEN);
      focusFirst(form.querySelector(`input[data-finder=${missing}]`));
      return;
    }
    if (!shown || shown.keep.id !== keep.id || shown.duplicate.id !== duplicate.id) return;
    merging = true;
    try {
      if (!(await confirmDialog(mergeQuestion(shown)))) return;
      await act(() => api.mergeMembers(keep.id, duplicate.id), 'people',
        { focus: () => focusFirst(document.querySelector('#merge-form input[data-finder=keep]')) });
    } finally {
      merging = false;
    }
  });

  return root;
}
