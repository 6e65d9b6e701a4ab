(function() {
'use strict';
// Everything shown comes from the three data blocks, and every text goes in as text
// (textContent), never as markup.

const $ = (id) => document.getElementById(id);
// Files of one folder, or rows of the flat list, built at a time: every filter or toggle
// builds the shown ones anew, and 1,000 rows took a third of a second.
const FILE_PAGE = 250;

// Labels and marks of the sections; a section not listed shows its own key.
const SECTIONS = {
    'only-in-b': ['+', 'plus', 'B文件夹有A文件夹无'],
    'only-in-a': ['−', 'minus', 'A文件夹有B文件夹无'],
    'added': ['+', 'plus', '新增'],
    'deleted': ['−', 'minus', '被删除'],
    'modified': ['~', 'change', '被修改'],
    'modified-within-tolerance': ['≈', 'quiet', '容差内修改'],
    'renamed-case': ['Aa', 'pair', '改名（仅大小写）'],
    'renamed-unicode': ['ü', 'pair', '改名（仅Unicode形式）'],
    'moved': ['→', 'pair', '移动'],
    'differ': ['≠', 'change', '内容不同'],
    'same-text': ['≈', 'quiet', '文本相同'],
    'missing-by-content': ['−', 'minus', '按内容缺少'],
    'extra-by-content': ['+', 'plus', '按内容多出'],
    'attributes-differ': ['#', 'change', '属性不同'],
    'transient': ['!', 'other', '期间出现又消失'],
    'replaced': ['⇄', 'other', '被替换'],
};
const REASONS = {
    'rounding': '时间取整（≤2秒）',
    'hour-shift': '整小时偏移',
    'touched': '仅时间不同',
    'content': '大小不同',
    'eol': '换行符不同',
    'space': '行尾空白不同',
    'bom': '字节顺序标记不同',
    'encoding': '编码不同',
};
const FACTS = {
    'job': '任务',
    'a': 'A文件夹',
    'b': 'B文件夹',
    'folder': '文件夹',
    'saved': '快照文件',
    'taken1': '快照[1]时间',
    'taken2': '快照[2]时间',
    'recursive': '包括子文件夹',
    'renames': '配对改名与移动',
    'time-tolerance': '时间容差（秒）',
    'ignore-hour-shifts': '忽略整小时偏移',
    'exclude': '排除',
    'attributes': '比较属性（类型、权限、属主、链接目标）',
    'content': '比较文件内容',
    'by-content': '按内容查找另一边没有的文件',
};
const JOBS = {
    'folders': '比较两个文件夹',
    'compare': '比较快照[1]与快照[2]',
    'since': '与保存的快照比较',
    'record': '比较快照[1]与快照[2]，其间记录了文件活动',
};
// Facts whose value is a yes or no.
const YES_NO_FACTS = new Set(
    ['recursive', 'renames', 'ignore-hour-shifts', 'attributes', 'content', 'by-content']);
const YES_NO = {
    '0': '否',
    '1': '是'
};

// "\\" "\L" "\xHH" back to the text; a byte that is no character becomes one of the
// code units U+DC00..U+DCFF, which no valid name holds, and is shown as \xHH.
const unescape = (s) => s.indexOf('\\') < 0 ?
    s :
    s.replace(
        /\\(?:x([0-9A-F]{2})|L|\\)/g,
        (m, hex) =>
            hex ? String.fromCharCode(0xDC00 + parseInt(hex, 16)) : (m === '\\L' ? '<' : '\\'));
const ESCAPED = /[\uDC00-\uDCFF]/;

function put(node, text) {
    if (!ESCAPED.test(text)) {
        node.textContent = text;
        return node;
    }
    node.textContent = '';
    let plain = '';
    for (const ch of text) {
        const code = ch.charCodeAt(0);
        if (ch.length === 1 && code >= 0xDC00 && code <= 0xDCFF) {
            if (plain) node.append(plain);
            plain = '';
            const esc = make(
                'span', 'esc', '\\x' + (code - 0xDC00).toString(16).toUpperCase().padStart(2, '0'));
            esc.title = '不是有效 UTF-8 的字节或控制字符';
            node.append(esc);
        } else {
            plain += ch;
        }
    }
    if (plain) node.append(plain);
    return node;
}
function make(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) put(node, text);
    return node;
}
const lines = (id) => {
    const block = $(id);
    return block ? block.textContent.split('\n').filter((line) => line.length > 0) : null;
};

// ---- The data ----
const sections = [];  // {key, sym, kind, label, count, on}
const sectionIndex = new Map();
function sectionOf(key) {
    let at = sectionIndex.get(key);
    if (at === undefined) {
        const known = SECTIONS[key] || ['•', 'other', key];
        at = sections.length;
        sections.push({
            key,
            sym: known[0],
            kind: known[1],
            label: known[2],
            count: 0,
            written: null,
            on: true
        });
        sectionIndex.set(key, at);
    }
    return at;
}

const paths = [], lower = [], kinds = [], oldTimes = [], newTimes = [], oldSizes = [],
      newSizes = [], reasons = [], oldPaths = [], seen = [], programs = [];
let previous = '';
let current = -1;
for (const line of lines('entries') || []) {
    if (line.charCodeAt(0) === 35) {  // '#'
        current = sectionOf(unescape(line.slice(1)));
        continue;
    }
    const f = line.split('\t');
    const escaped = previous.slice(0, +f[0]) + (f[1] || '');
    previous = escaped;
    const path = unescape(escaped);
    paths.push(path);
    lower.push(path.toLowerCase());
    kinds.push(current);
    sections[current].count++;
    oldTimes.push(f[2] || '');
    newTimes.push(f[3] || '');
    oldSizes.push(f[4] ? parseInt(f[4], 36) : NaN);
    newSizes.push(f[5] ? parseInt(f[5], 36) : NaN);
    reasons.push(f[6] ? unescape(f[6]) : '');
    oldPaths.push(f[7] ? unescape(f[7]) : '');
    seen.push(f[8] ? [unescape(f[8]), unescape(f[9] || '')] : null);
    programs.push(f[10] ? unescape(f[10]) : '');
}
const total = paths.length;

let elapsed = null;
const recording = {};  // the facts of a recording between the snapshots, when there was one
const notRead = [];  // [folder, why] of the folders the walks passed over, the first ones
let notReadCount = 0;
const endLines = lines('end-data');
for (const line of endLines || []) {
    const f = line.split('\t');
    if (f[0] === 'elapsed') elapsed = +f[1];
    if (f[0] === 'count') sections[sectionOf(unescape(f[1]))].written = +f[2];
    if (f[0] === 'recording') recording[f[1]] = unescape(f[2] || '');
    if (f[0] === 'not-read') notRead.push([unescape(f[1] || ''), unescape(f[2] || '')]);
    if (f[0] === 'not-read-count') notReadCount = +f[1];
}

// ---- Formatting ----
function timeText(field) {
    if (!field) return '';
    if (field.charCodeAt(0) === 39) return unescape(field.slice(1));  // "'": as written
    const date = new Date(parseInt(field, 36) * 1000);
    return isNaN(date) ? field : date.toISOString().slice(0, 19).replace('T', ' ');
}
function sizeText(bytes) {
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let value = Math.abs(bytes), unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
        value /= 1024;
        unit++;
    }
    return (unit === 0 ? String(value) : value.toFixed(value < 10 ? 1 : 0)) + ' ' + units[unit];
}
const signedSize = (bytes) => (bytes > 0 ? '+' : bytes < 0 ? '−' : '±') + sizeText(bytes);
const reasonText = (reason) => reason.split(',').map((r) => REASONS[r] || r).join('，');
// "PID:COMMAND:EXECUTABLE;..." as "PID COMMAND EXECUTABLE；...", the unknown parts left out.
const programsText = (field) =>
    field.split(';')
        .map((program) => program.split(':')
                              .map((part) => part.replace(/%(25|3A|3B)/g, (m, hex) =>
                                  String.fromCharCode(parseInt(hex, 16))))
                              .filter((part) => part !== '')
                              .join(' '))
        .join('；');
function mark(section) {
    const sym = make('span', 'sym k-' + section.kind, section.sym);
    sym.title = section.label;
    return sym;
}

// ---- The header ----
(function header() {
    const job = $('job');
    for (const line of lines('job-data') || []) {
        const tab = line.indexOf('\t');
        const key = unescape(tab < 0 ? line : line.slice(0, tab));
        let value = tab < 0 ? '' : unescape(line.slice(tab + 1));
        if (key === 'job') value = JOBS[value] || value;
        if (YES_NO_FACTS.has(key)) value = YES_NO[value] || value;
        job.append(make('dt', '', FACTS[key] || key), make('dd', '', value));
    }
    if (elapsed !== null) {
        job.append(
            make('dt', '', '用时'),
            make('dd', '', (elapsed / 1000).toFixed(elapsed < 10000 ? 2 : 0) + ' 秒'));
    }
    job.append(make('dt', '', '差异总数'), make('dd', '', String(total)));
    if (recording.mechanism !== undefined) recordingFacts(job);
    const counts = $('counts');
    for (const section of sections) {
        const item = make('li');
        item.dataset.key = section.key;
        item.append(
            mark(section), make('span', '', ' ' + section.label + ' '),
            make('b', 'n', String(section.count)));
        counts.append(item);
    }
    if (notReadCount > 0) {
        // The comparison lacks these folders' files: said before anything else is read.
        const box = $('not-read');
        box.querySelector('summary').textContent =
            '有 ' + notReadCount + ' 个文件夹无法读取，其中的文件未列入';
        const list = box.querySelector('ul');
        for (const [folder, why] of notRead) list.append(make('li', '', folder + '：' + why));
        if (notReadCount > notRead.length)
            list.append(make('li', 'more', '另有 ' + (notReadCount - notRead.length) + ' 个未列出'));
        box.hidden = false;
    }
    const whole = endLines !== null && sections.every((s) => s.written === s.count);
    if (!whole) {
        const warning = $('warning');
        warning.textContent = '这份报告不完整：写出时被中断，或文件被截断。';
        warning.hidden = false;
    }
})();

// What recording between the snapshots came to, as the text report's recording section
// tells it; a loss, or a completeness that cannot be known, also above the view.
function recordingFacts(job) {
    const fact = (label, value) => job.append(make('dt', '', label), make('dd', '', value));
    let mechanism = recording.mechanism;
    if (recording['fallback-reason']) mechanism += '（' + recording['fallback-reason'] + '）';
    fact('记录方式', mechanism);
    if (recording['new-folders-missable'] === '1')
        fact('inotify 的局限', '读到新文件夹的创建后才监视它，在此之前其中出现又消失的文件记录不到');
    fact('经手的程序', recording['programs-known'] === '1' ? '已记录' : '无法得知（inotify）');
    fact('记录时段', (recording.started || '') + ' - ' + (recording.stopped || ''));
    fact('事件数', recording.events || '0');
    let notice = '';
    if (recording.lost === 'yes') {
        fact('丢失事件', '有事件丢失，自此时起：' + (recording['lost-from'] || ''));
        notice = '有事件丢失：新增、删除、修改的文件以两次快照为准。';
    } else if (recording.lost === 'unknown') {
        fact('丢失事件', '无法确定，创建后才开始监视的新文件夹：' + (recording['late-watches'] || ''));
        notice = '无法确定是否丢失事件：新增、删除、修改的文件以两次快照为准。';
    } else {
        fact('丢失事件', '没有丢失事件');
    }
    if (+recording['gone-before-read'] > 0)
        fact('读取新文件夹时已不在的条目', recording['gone-before-read']);
    if (recording['seen-only-removed'] !== undefined)
        fact('只见到删除、未见到创建的文件', recording['seen-only-removed']);
    if (recording['bounded-from'] !== undefined)
        fact('只按路径汇总', '事件太多，自此时起：' + recording['bounded-from'] +
                                 '（期间出现又消失和被替换的文件不全）');
    if (recording['command-status'] !== undefined)
        fact('命令退出状态', recording['command-status']);
    if (recording['command-end'] !== undefined) fact('命令结束方式', recording['command-end']);
    if (notice) {
        const box = $('recording-notice');
        box.textContent = notice;
        box.hidden = false;
    }
}

// ---- The folder tree ----
// Folder nodes by path; the root has the path ''.
const nodePath = [''], nodeName = [''], nodeParent = [-1], nodeKids = [[]], nodeFiles = [[]];
const nodeByPath = new Map([['', 0]]);
function folderNode(path) {
    let id = nodeByPath.get(path);
    if (id !== undefined) return id;
    const slash = path.lastIndexOf('/');
    const parent = folderNode(slash < 0 ? '' : path.slice(0, slash));
    id = nodePath.length;
    nodePath.push(path);
    nodeName.push(path.slice(slash + 1));
    nodeParent.push(parent);
    nodeKids.push([]);
    nodeFiles.push([]);
    nodeKids[parent].push(id);
    nodeByPath.set(path, id);
    return id;
}
const entryFolder = new Int32Array(total);
for (let i = 0; i < total; i++) {
    const slash = paths[i].lastIndexOf('/');
    const folder = folderNode(slash < 0 ? '' : paths[i].slice(0, slash));
    entryFolder[i] = folder;
    nodeFiles[folder].push(i);
}
const nodeCount = nodePath.length;
const sectionCount = sections.length;

// What the filter and the toggles let through, and the roll-ups of that.
const shown = new Uint8Array(total);
const rolled = new Int32Array(nodeCount * Math.max(sectionCount, 1));
const rolledTotal = new Int32Array(nodeCount);
const rolledBytes = new Float64Array(nodeCount);
const bytesKnown = new Uint8Array(nodeCount);
let shownCount = 0;

function applyFilter() {
    const query = $('filter').value.trim().toLowerCase();
    rolled.fill(0);
    rolledTotal.fill(0);
    rolledBytes.fill(0);
    bytesKnown.fill(0);
    shownCount = 0;
    const on = sections.map((s) => s.on);
    for (let i = 0; i < total; i++) {
        const pass = on[kinds[i]] && (query === '' || lower[i].indexOf(query) >= 0);
        shown[i] = pass ? 1 : 0;
        if (!pass) continue;
        shownCount++;
        const oldSize = oldSizes[i], newSize = newSizes[i];
        const known = !(isNaN(oldSize) && isNaN(newSize));
        const delta = (isNaN(newSize) ? 0 : newSize) - (isNaN(oldSize) ? 0 : oldSize);
        for (let node = entryFolder[i]; node >= 0; node = nodeParent[node]) {
            rolled[node * sectionCount + kinds[i]]++;
            rolledTotal[node]++;
            if (known) {
                rolledBytes[node] += delta;
                bytesKnown[node] = 1;
            }
        }
    }
    openMatchingFolders(query);
    $('shown').textContent = query || sections.some((s) => !s.on) ?
        '显示 ' + shownCount + ' / ' + total + ' 项' :
        '共 ' + total + ' 项';
    render();
}

const expanded = new Set();
// A filter opens every folder that holds a match (up to this many matches; more would
// build too many rows at once), so that a hit is seen in the tree, not only in the flat
// list; clearing the filter gives back the folders the reader had open.
const OPEN_ON_FILTER_LIMIT = 2000;
let expandedBeforeFilter = null;
function openMatchingFolders(query) {
    if (query === '') {
        if (expandedBeforeFilter !== null) {
            expanded.clear();
            for (const node of expandedBeforeFilter) expanded.add(node);
            expandedBeforeFilter = null;
        }
        return;
    }
    if (expandedBeforeFilter === null) expandedBeforeFilter = new Set(expanded);
    if (shownCount > OPEN_ON_FILTER_LIMIT) return;
    for (let node = 0; node < nodeCount; node++)
        if (rolledTotal[node] > 0) expanded.add(node);
}
const visibleKids = (node) => nodeKids[node]
                                  .filter((k) => rolledTotal[k] > 0)
                                  .sort(
                                      (a, b) => rolledTotal[b] - rolledTotal[a] ||
                                          (nodeName[a] < nodeName[b]     ? -1 :
                                               nodeName[a] > nodeName[b] ? 1 :
                                                                           0));
const visibleFiles = (node) => nodeFiles[node].filter((i) => shown[i]);

// A folder that holds one folder and nothing else is shown together with it.
function chainEnd(node) {
    for (;;) {
        const kids = visibleKids(node);
        if (kids.length !== 1 || visibleFiles(node).length !== 0) return node;
        node = kids[0];
    }
}

function chips(node) {
    const box = make('span', 'chips');
    for (let s = 0; s < sectionCount; s++) {
        const n = rolled[node * sectionCount + s];
        if (n === 0) continue;
        const chip = make('span', 'chip k-' + sections[s].kind, sections[s].sym + n);
        chip.title = sections[s].label + ' ' + n;
        chip.dataset.key = sections[s].key;
        box.append(chip);
    }
    return box;
}

function folderRow(node, parentPath) {
    const end = chainEnd(node);
    const shownPath =
        parentPath === '' ? nodePath[end] : nodePath[end].slice(parentPath.length + 1);
    const box = make('div', 'dir');
    const row = make('div', 'row');
    const open = expanded.has(end);
    const twisty = make('span', 'twisty', open ? '▾' : '▸');
    row.setAttribute('role', 'button');
    row.setAttribute('aria-expanded', String(open));
    row.tabIndex = 0;
    const name = make('span', 'name', (shownPath === '' ? '/' : shownPath) + '/');
    row.append(twisty, name, chips(end));
    if (bytesKnown[end]) {
        const bytes = make('span', 'bytes', signedSize(rolledBytes[end]));
        bytes.title = '大小变化 ' + rolledBytes[end] + ' 字节';
        row.append(bytes);
    }
    box.dataset.path = nodePath[end];
    const kids = make('div', 'kids');
    box.append(row, kids);
    if (open) fillFolder(end, kids);
    const toggle = () => {
        if (expanded.has(end)) {
            expanded.delete(end);
            kids.textContent = '';
        } else {
            expanded.add(end);
            fillFolder(end, kids);
        }
        const nowOpen = expanded.has(end);
        twisty.textContent = nowOpen ? '▾' : '▸';
        row.setAttribute('aria-expanded', String(nowOpen));
    };
    row.addEventListener('click', toggle);
    row.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            toggle();
        }
    });
    return box;
}

function entryRow(i, withPath) {
    const section = sections[kinds[i]];
    const row = make('div', 'row file');
    row.dataset.key = section.key;
    const path = paths[i];
    const name = make('span', 'name', withPath ? path : path.slice(path.lastIndexOf('/') + 1));
    name.title = section.label;
    row.append(mark(section), name);
    const facts = [];
    if (withPath) facts.push(section.label);
    if (oldPaths[i]) facts.push('原为 ' + oldPaths[i]);
    if (reasons[i]) facts.push(reasonText(reasons[i]));
    const oldTime = timeText(oldTimes[i]), newTime = timeText(newTimes[i]);
    if (oldTime || newTime)
        facts.push(
            oldTime && newTime && oldTime !== newTime ? oldTime + ' → ' + newTime :
                                                        (oldTime || newTime));
    const oldSize = oldSizes[i], newSize = newSizes[i];
    if (!isNaN(oldSize) && !isNaN(newSize) && oldSize !== newSize)
        facts.push(oldSize + ' → ' + newSize + ' 字节');
    else if (!isNaN(oldSize) || !isNaN(newSize))
        facts.push((isNaN(newSize) ? oldSize : newSize) + ' 字节');
    if (seen[i])
        facts.push(seen[i][0] === seen[i][1] ? '记录于 ' + seen[i][0] :
                                               '记录于 ' + seen[i][0] + ' – ' + seen[i][1]);
    if (programs[i]) facts.push('程序 ' + programsText(programs[i]));
    if (facts.length) row.append(make('span', 'facts', facts.join(' · ')));
    return row;
}

// Builds the rows of files from `from` on, a page at a time, with a button for more.
function appendPaged(container, items, from, build) {
    const fragment = document.createDocumentFragment();
    const to = Math.min(items.length, from + FILE_PAGE);
    for (let k = from; k < to; k++) fragment.append(build(items[k]));
    if (to < items.length) {
        const more = make(
            'button', 'more',
            '再显示 ' + Math.min(FILE_PAGE, items.length - to) + ' 项（还有 ' +
                (items.length - to) + ' 项）');
        more.type = 'button';
        more.addEventListener('click', () => {
            more.remove();
            appendPaged(container, items, to, build);
        });
        fragment.append(more);
    }
    container.append(fragment);
}

function fillFolder(node, container) {
    container.textContent = '';
    const fragment = document.createDocumentFragment();
    for (const kid of visibleKids(node)) fragment.append(folderRow(kid, nodePath[node]));
    container.append(fragment);
    appendPaged(container, visibleFiles(node), 0, (i) => entryRow(i, false));
}

function renderTree() {
    const tree = $('tree');
    tree.textContent = '';
    if (shownCount === 0) {
        tree.append(make('p', 'empty', total === 0 ? '没有差异。' : '没有符合筛选条件的项。'));
        return;
    }
    fillFolder(0, tree);
}

function renderFlat() {
    const flat = $('flat');
    flat.textContent = '';
    const rows = [];
    for (let i = 0; i < total; i++)
        if (shown[i]) rows.push(i);
    if (rows.length === 0)
        flat.append(make('p', 'empty', total === 0 ? '没有差异。' : '没有符合筛选条件的项。'));
    appendPaged(flat, rows, 0, (i) => entryRow(i, true));
}

let flatView = false;
function render() {
    if (flatView)
        renderFlat();
    else
        renderTree();
}

// ---- The controls ----
const toggles = $('toggles');
for (const section of sections) {
    const label = make('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = true;
    box.dataset.key = section.key;
    box.addEventListener('change', () => {
        section.on = box.checked;
        applyFilter();
    });
    label.append(box, mark(section), make('span', '', section.label));
    toggles.append(label);
}
$('filter').addEventListener('input', applyFilter);
$('view-switch').addEventListener('click', () => {
    flatView = !flatView;
    $('view-switch').textContent = flatView ? '文件夹树' : '平铺列表';
    $('tree').hidden = flatView;
    $('flat').hidden = !flatView;
    render();
});
applyFilter();
})();
