// What a scenario sees from outside the page, for when the page itself is gone (WebDriver
// ends its session when the web view's content process dies): the session's processes,
// read from /proc, and the whole screen as the X server shows it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const top = path.dirname(path.dirname(path.dirname(fileURLToPath(import.meta.url))));
const screenShotTool = path.join(top, 'build', 'tests', 'tools', 'tazu_screen_shot');

/** { pid, ppid, group, name } of every process, from /proc/<pid>/stat. */
function allProcesses() {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    const open = stat.indexOf('(');
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    found.push({
      pid: Number(entry),
      name: stat.slice(open + 1, close),
      state: fields[0],
      ppid: Number(fields[1]),
      group: Number(fields[2]),
    });
  }
  return found;
}

/** The live web view content processes of the session's program (its process group). */
export function webProcesses(session) {
  const group = session.driverProcess.pid;
  return allProcesses()
    .filter((p) => p.group === group && p.name.startsWith('WebKitWebProces') && p.state !== 'Z')
    .map((p) => p.pid);
}

/** The process id of the session's program (the test build). */
export function programProcess(session) {
  const group = session.driverProcess.pid;
  const found = allProcesses().find((p) => p.group === group && p.name === 'tazu-automation' && p.state !== 'Z');
  if (!found) throw new Error('the program is not running');
  return found.pid;
}

/** How many files a process has open. */
export function openFiles(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).length;
}

/** Saves what the display shows now as a PNG. */
export function screenShot(file) {
  execFileSync(screenShotTool, [file]);
  return file;
}

/** The share of pixels (0 to 1) in which two screen shots differ. */
export function screenDifference(first, second) {
  return Number(execFileSync(screenShotTool, ['--compare', first, second], { encoding: 'utf8' }).trim());
}
