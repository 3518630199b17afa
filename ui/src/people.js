// The People panel: add a member, list members with their lifetime giving,
// and edit a member's names.

import * as api from './api.js';
import { act } from './app.js';
import { promptDialog } from './dialogs.js';
import { h, card, field, focusFirst } from './dom.js';
import { memberLabel, moneyText } from './format.js';
import { mergeCard } from './merge.js';

// data: members.
export function renderPeople({ members }) {
  const form = h('form', { id: 'member-form' },
    field('First', h('input', { name: 'first', type: 'text', required: true })),
    field('Last', h('input', { name: 'last', type: 'text', required: true })),
    h('button', { type: 'submit' }, 'Add'));

  const items = members.map((m) => h('li', null,
    memberLabel(m) + ' — lifetime ' + moneyText(m.giving_total_cents) + ' ',
    h('button', {
      type: 'button',
      'data-edit-member': m.id,
      'data-first': m.first_name,
      'data-last': m.last_name,
    }, 'Edit name')));

  return [
    card('Add member', form),
    card('Members', h('ul', null, items)),
    mergeCard(),
  ];
}

async function addMember(form) {
  const el = form.elements;
  await act(() => api.createMember(el.first.value, el.last.value, null), 'people',
    { focus: () => focusFirst(document.querySelector('#member-form input[name=first]')) });
}

async function editName(id, members) {
  const member = members.find((m) => m.id === id);
  if (!member) return;
  const firstName = await promptDialog('First name', { value: member.first_name });
  if (firstName === null) return;
  const lastName = await promptDialog('Last name', { value: member.last_name });
  if (lastName === null) return;
  await act(() => api.updateMember({
    id: member.id,
    firstName,
    lastName,
    householdId: member.household_id,
    email: member.email,
    phone: member.phone,
    active: member.active,
  }), 'people', { focus: () => focusFirst([...document.querySelectorAll('#panel button[data-edit-member]')]
    .find((b) => b.dataset.editMember === member.id)) });
}

export const peoplePanel = {
  render: renderPeople,
  events: {
    submit: [['#member-form', (form) => addMember(form)]],
    click: [['button[data-edit-member]', (button, data) => editName(button.dataset.editMember, data.members)]],
  },
};
