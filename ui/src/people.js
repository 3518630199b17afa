// The People panel: add a member, list members with their lifetime giving,
// and edit a member's names.

import * as api from './api.js';
import { act, oneAtATime, state } from './app.js';
import { promptDialog } from './dialogs.js';
import { h, card, field, replaceContent } from './dom.js';
import { memberLabel, moneyText } from './format.js';

export async function drawPeople(panel, ctx) {
  if (!ctx.current()) return;
  const form = h('form', { id: 'member-form' },
    field('First', h('input', { name: 'first', type: 'text', required: true })),
    field('Last', h('input', { name: 'last', type: 'text', required: true })),
    h('button', { type: 'submit' }, 'Add'));
  form.addEventListener('submit', oneAtATime(() => addMember(form)));

  const items = state.members.map((m) => {
    const edit = h('button', {
      type: 'button',
      'data-edit-member': m.id,
      'data-first': m.first_name,
      'data-last': m.last_name,
    }, 'Edit name');
    edit.addEventListener('click', oneAtATime(() => editName(m.id)));
    return h('li', null, memberLabel(m) + ' — lifetime ' + moneyText(m.giving_total_cents) + ' ', edit);
  });

  replaceContent(panel,
    card('Add member', form),
    card('Members', h('ul', null, items)));
}

async function addMember(form) {
  const el = form.elements;
  await act(() => api.createMember(el.first.value, el.last.value, null), 'people');
}

async function editName(id) {
  const member = state.members.find((m) => m.id === id);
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
  }), 'people');
}
