// The dialogs open at a time, in order of opening; only the newest reacts
// to the keyboard.
const stack: number[] = [];
let next = 1;

export function pushDialog(): number {
  const id = next++;
  stack.push(id);
  return id;
}

export function popDialog(id: number): void {
  const i = stack.indexOf(id);
  if (i >= 0) stack.splice(i, 1);
}

export function isTopDialog(id: number): boolean {
  return stack.length > 0 && stack[stack.length - 1] === id;
}

export function openDialogCount(): number {
  return stack.length;
}
