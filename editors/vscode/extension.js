// Starts `vorn lsp` for Vorn files, as the settings vorn.server.command and
// vorn.server.hosts say, and starts it again when they change.
"use strict";

const vscode = require("vscode");
const { LanguageClient } = require("vscode-languageclient/node");

let client;

// The command line of the server: the command setting, then --host for each host.
function serverCommand(settings) {
  const [command, ...args] = settings.get("server.command", ["vorn", "lsp"]);
  for (const host of settings.get("server.hosts", [])) {
    args.push("--host", host);
  }
  return { command, args };
}

async function start() {
  const { command, args } = serverCommand(vscode.workspace.getConfiguration("vorn"));
  if (!command) {
    return; // highlighting only
  }
  const folders = vscode.workspace.workspaceFolders;
  // Hosts named by module or relative path are found from the workspace folder.
  const cwd = folders && folders.length > 0 ? folders[0].uri.fsPath : undefined;
  client = new LanguageClient(
    "vorn",
    "Vorn",
    { command, args, options: { cwd } },
    { documentSelector: [{ language: "vorn" }] },
  );
  await client.start();
}

async function stop() {
  if (client) {
    const running = client;
    client = undefined;
    await running.stop();
  }
}

async function activate(context) {
  context.subscriptions.push(
    vscode.workspace.onDidChangeConfiguration(async (event) => {
      if (event.affectsConfiguration("vorn.server")) {
        await stop();
        await start();
      }
    }),
  );
  await start();
}

function deactivate() {
  return stop();
}

module.exports = { activate, deactivate, serverCommand };
