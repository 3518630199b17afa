// The People panel: add a member; find members by part of a name, an e-mail
// or a phone number in a table read a page at a time (list_members_page),
// sorted by name or by lifetime giving; edit every field of a member in one
// form (names, household, e-mail, phone, active); and the households: add
// one, rename one. A member joins or leaves a household in the edit form.
// An edit redraws only the member's row; nothing else is fetched again.

import * as api from './api.js';
import { act } from './app.js';
import { promptDialog, showMessage } from './dialogs.js';
import { h, card, cut, field, focusFirst, hiddenText, option } from './dom.js';
import { errorText, memberLabel, moneyText } from './format.js';
import { mergeCard } from './merge.js';

export const PAGE_SIZE = 50;

const asList = (value) => (Array.isArray(value) ? value : []);

// The first page in name order and the households, fetched together.
async function load() {
  const [page, households] = await Promise.all([
    api.listMembersPage({ sort: 'name', limit: PAGE_SIZE }), api.listHouseholds()]);
  return {
    list: { query: '', sort: 'name', rows: asList(page.rows), next: page.next ?? null, back: [], after: null },
    households: asList(households),
  };
}

const SORTS = [['name', 'Name'], ['giving', 'Lifetime giving']];

function sortHeader(list, key, caption) {
  const on = list.sort === key;
  return h('th', { scope: 'col', class: key === 'giving' ? 'num' : null, 'aria-sort': on ? (key === 'giving' ? 'descending' : 'ascending') : null },
    h('button', { type: 'button', class: 'sort', 'data-sort': key, 'aria-pressed': on ? 'true' : 'false' },
      caption, on ? (key === 'giving' ? ' ▼' : ' ▲') : ''));
}

export function memberRow(m) {
  const name = memberLabel(m);
  return h('tr', { 'data-member': m.id, class: m.active ? null : 'inactive' },
    h('td', null, cut(name), m.active ? null : h('span', { class: 'muted' }, ' (inactive)')),
    h('td', null, cut(m.household_name ?? '')),
    h('td', null, cut(m.email ?? '')),
    h('td', null, cut(m.phone ?? '')),
    h('td', null, m.active ? 'Yes' : 'No'),
    h('td', { class: 'num' }, moneyText(m.giving_total_cents)),
    h('td', null, h('button', { type: 'button', 'data-edit-member': m.id, 'aria-label': 'Edit ' + name }, 'Edit')));
}

function membersBody(list) {
  return list.rows.length === 0
    ? [h('tr', { class: 'empty' }, h('td', { colspan: '7', class: 'muted' }, 'No members match.'))]
    : list.rows.map(memberRow);
}

function pager(list) {
  return h('div', { class: 'pager', id: 'members-pager' },
    h('button', { type: 'button', 'data-members-back': '', disabled: list.back.length === 0 }, 'Previous'), ' ',
    h('button', { type: 'button', 'data-members-next': '', disabled: list.next === null }, 'Next'));
}

function membersHead(list) {
  return h('tr', null,
    sortHeader(list, 'name', 'Name'),
    h('th', { scope: 'col' }, 'Household'),
    h('th', { scope: 'col' }, 'E-mail'),
    h('th', { scope: 'col' }, 'Phone'),
    h('th', { scope: 'col' }, 'Active'),
    sortHeader(list, 'giving', 'Lifetime giving'),
    h('th', { scope: 'col' }, hiddenText('Actions')));
}

// At most this many households are drawn; typing part of a name narrows them.
export const HOUSEHOLDS_SHOWN = 50;

const folded = (text) => String(text).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();

// The households whose name holds `filter` (case and accents ignored), the
// first HOUSEHOLDS_SHOWN of them in name order, and how many match.
export function householdsShown(households, filter = '') {
  const want = folded(filter.trim());
  const matching = want === '' ? households : households.filter((x) => folded(x.name).includes(want));
  return { shown: matching.slice(0, HOUSEHOLDS_SHOWN), count: matching.length };
}

function householdsList(households, filter = '') {
  const { shown, count } = householdsShown(households, filter);
  return h('div', { id: 'households' },
    h('ul', null, shown.map((x) => h('li', { 'data-household': x.id },
      cut(x.name), ' ', h('button', { type: 'button', 'data-rename-household': x.id, 'aria-label': 'Rename ' + x.name }, 'Rename')))),
    count > shown.length
      ? h('p', { class: 'muted' }, 'Showing ' + shown.length + ' of ' + count + ' households; type part of a name to find others.')
      : null);
}

const householdFilter = (panel) => panel.querySelector('#household-filter input[name=filter]')?.value ?? '';

// data: list, households.
export function renderPeople({ list, households }) {
  const form = h('form', { id: 'member-form' },
    field('First', h('input', { name: 'first', type: 'text', required: true })),
    field('Last', h('input', { name: 'last', type: 'text', required: true })),
    h('button', { type: 'submit' }, 'Add'));

  const search = h('form', { id: 'member-search', class: 'filters', role: 'search', novalidate: true },
    field('Find a member', h('input', { name: 'query', type: 'search', value: list.query, autocomplete: 'off',
      placeholder: 'Part of a name, an e-mail or a phone number' })),
    field('Sort by', h('select', { name: 'sort' }, SORTS.map(([k, t]) => option(k, t, { selected: k === list.sort })))),
    h('div', { class: 'filter-buttons' }, h('button', { type: 'submit' }, 'Find')));

  const table = h('table', { id: 'members-table' },
    h('thead', null, membersHead(list)),
    h('tbody', null, membersBody(list)));

  return [
    card('Add member', form),
    card('Members', search, h('div', { id: 'member-editor' }), h('div', { class: 'table-scroll' }, table), pager(list)),
    card('Households',
      h('form', { id: 'household-form' },
        field('Household name', h('input', { name: 'name', type: 'text', required: true })),
        h('button', { type: 'submit' }, 'Add household')),
      h('form', { id: 'household-filter', role: 'search', novalidate: true },
        field('Find a household', h('input', { name: 'filter', type: 'search', autocomplete: 'off' }))),
      householdsList(households)),
    mergeCard(),
  ];
}

function redrawMembers(panel, list) {
  panel.querySelector('#members-table thead')?.replaceChildren(membersHead(list));
  panel.querySelector('#members-table tbody')?.replaceChildren(...membersBody(list));
  panel.querySelector('#members-pager')?.replaceWith(pager(list));
}

async function showPage(panel, data, after, back) {
  const { list } = data;
  const page = await api.listMembersPage({ query: list.query, sort: list.sort, after, limit: PAGE_SIZE });
  list.rows = asList(page.rows);
  list.next = page.next ?? null;
  list.after = after;
  list.back = back;
  redrawMembers(panel, list);
}

async function find(form, data) {
  data.list.query = form.elements.query.value;
  data.list.sort = form.elements.sort.value;
  await showPage(form.closest('#panel'), data, null, []);
}

async function sortBy(button, data) {
  const panel = button.closest('#panel');
  data.list.sort = button.dataset.sort;
  const select = panel.querySelector('#member-search select[name=sort]');
  if (select) select.value = data.list.sort;
  await showPage(panel, data, null, []);
  focusFirst(panel.querySelector(`#members-table button[data-sort=${data.list.sort}]`));
}

async function nextPage(button, data) {
  const { list } = data;
  if (list.next === null) return;
  const panel = button.closest('#panel');
  await showPage(panel, data, list.next, [...list.back, list.after]);
  focusFirst(panel.querySelector('button[data-members-next]:not([disabled])'), panel.querySelector('button[data-members-back]'));
}

async function previousPage(button, data) {
  const { list } = data;
  if (list.back.length === 0) return;
  const panel = button.closest('#panel');
  await showPage(panel, data, list.back[list.back.length - 1], list.back.slice(0, -1));
  focusFirst(panel.querySelector('button[data-members-back]:not([disabled])'), panel.querySelector('button[data-members-next]'));
}

async function addMember(form) {
  const el = form.elements;
  await act(() => api.createMember(el.first.value, el.last.value, null), 'people',
    { focus: () => focusFirst(document.querySelector('#member-form input[name=first]')) });
}

// The edit form of one member, every field at once.
export function memberEditor(m, households) {
  return h('form', { id: 'member-edit', class: 'editor', 'data-member': m.id, novalidate: true,
    'aria-label': 'Edit ' + memberLabel(m) },
  h('h3', null, 'Edit member'),
  field('First', h('input', { name: 'first', type: 'text', required: true, value: m.first_name })),
  field('Last', h('input', { name: 'last', type: 'text', required: true, value: m.last_name })),
  field('Household', h('select', { name: 'household' },
    option('', '— none —'),
    households.map((x) => option(x.id, x.name, { selected: x.id === m.household_id })))),
  field('E-mail', h('input', { name: 'email', type: 'email', value: m.email ?? '' })),
  field('Phone', h('input', { name: 'phone', type: 'tel', value: m.phone ?? '' })),
  h('label', { class: 'check' }, h('input', { name: 'active', type: 'checkbox', checked: m.active }), 'Active'),
  h('div', { class: 'filter-buttons' },
    h('button', { type: 'submit' }, 'Save member'), ' ',
    h('button', { type: 'button', 'data-edit-cancel': '' }, 'Cancel')));
}

function editMember(button, data) {
  const panel = button.closest('#panel');
  const m = data.list.rows.find((r) => r.id === button.dataset.editMember);
  if (!m) return;
  const editor = panel.querySelector('#member-editor');
  editor.replaceChildren(memberEditor(m, data.households));
  focusFirst(editor.querySelector('input[name=first]'));
}

function rowButton(panel, id) {
  return [...panel.querySelectorAll('#members-table button[data-edit-member]')].find((b) => b.dataset.editMember === id);
}

function closeEditor(panel, id) {
  panel.querySelector('#member-editor')?.replaceChildren();
  focusFirst(rowButton(panel, id));
}

async function saveMember(form, data) {
  const panel = form.closest('#panel');
  const el = form.elements;
  const id = form.dataset.member;
  const m = data.list.rows.find((r) => r.id === id);
  if (!m) return;
  const text = (v) => (v.trim() === '' ? null : v.trim());
  const change = {
    id,
    firstName: el.first.value,
    lastName: el.last.value,
    householdId: el.household.value === '' ? null : el.household.value,
    email: text(el.email.value),
    phone: text(el.phone.value),
    active: el.active.checked,
  };
  if (change.firstName.trim() === '' || change.lastName.trim() === '') {
    await showMessage('Enter a first and a last name.');
    focusFirst(change.firstName.trim() === '' ? el.first : el.last);
    return;
  }
  try {
    await api.updateMember(change);
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  Object.assign(m, {
    first_name: change.firstName.trim(), last_name: change.lastName.trim(), household_id: change.householdId,
    household_name: data.households.find((x) => x.id === change.householdId)?.name ?? null,
    email: change.email, phone: change.phone, active: change.active,
  });
  const row = panel.querySelector(`#members-table tr[data-member="${CSS.escape(id)}"]`);
  row?.replaceWith(memberRow(m));
  closeEditor(panel, id);
}

async function addHousehold(form, data) {
  const name = form.elements.name.value;
  if (name.trim() === '') {
    await showMessage('Enter a household name.');
    focusFirst(form.elements.name);
    return;
  }
  let made;
  try {
    made = await api.createHousehold(name);
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  data.households = [...data.households, made].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const panel = form.closest('#panel');
  panel.querySelector('#households')?.replaceWith(householdsList(data.households, householdFilter(panel)));
  form.elements.name.value = '';
  focusFirst(form.elements.name);
}

async function renameHousehold(button, data) {
  const panel = button.closest('#panel');
  const id = button.dataset.renameHousehold;
  const old = data.households.find((x) => x.id === id);
  if (!old) return;
  const name = await promptDialog('Household name', { value: old.name });
  if (name === null) return;
  let renamed;
  try {
    renamed = await api.renameHousehold(id, name);
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  old.name = renamed.name;
  for (const m of data.list.rows) if (m.household_id === id) m.household_name = renamed.name;
  data.households.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  panel.querySelector('#households')?.replaceWith(householdsList(data.households, householdFilter(panel)));
  redrawMembers(panel, data.list);
  focusFirst([...panel.querySelectorAll('#households button[data-rename-household]')].find((b) => b.dataset.renameHousehold === id));
}

// The households list follows the filter as it is typed (no command: the
// households are in the panel's data).
function filterHouseholds(input, data) {
  input.closest('#panel').querySelector('#households')?.replaceWith(householdsList(data.households, input.value));
}

export const peoplePanel = {
  load,
  render: renderPeople,
  setWritable: () => {}, // nothing on this panel depends on the session: the native side refuses changes while locked
  events: {
    submit: [
      ['#member-form', (form) => addMember(form)],
      ['#member-search', (form, data) => find(form, data)],
      ['#member-edit', (form, data) => saveMember(form, data)],
      ['#household-form', (form, data) => addHousehold(form, data)],
      ['#household-filter', () => {}],
    ],
    input: [['#household-filter input[name=filter]', (input, data) => filterHouseholds(input, data)]],
    click: [
      ['button[data-sort]', (button, data) => sortBy(button, data)],
      ['button[data-members-next]', (button, data) => nextPage(button, data)],
      ['button[data-members-back]', (button, data) => previousPage(button, data)],
      ['button[data-edit-member]', (button, data) => editMember(button, data)],
      ['button[data-edit-cancel]', (button) => closeEditor(button.closest('#panel'), button.closest('form').dataset.member)],
      ['button[data-rename-household]', (button, data) => renameHousehold(button, data)],
    ],
  },
};
