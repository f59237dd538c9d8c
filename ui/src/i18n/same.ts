// Texts that read the same in English, Italian and Spanish: names, brands,
// technical terms, units, examples and texts made only of placeholders. The
// dictionary test accepts an Italian or Spanish text equal to its English one
// only when it is listed here.
export const SAME_TEXTS: readonly string[] = [
  // names and brands
  'Ollama', 'LM Studio', 'Twilio', 'Telnyx', 'Zadarma', 'SIP', 'Română', 'English', 'Italiano', 'Español',
  'Singapore', 'Tokyo', 'Sydney', 'São Paulo', 'Twilio · SIP', 'Telnyx · SIP', 'Zadarma · SIP', 'Twilio · tunnel',
  'Tunnel + Media Streams', 'Account SID', 'Auth token', 'Realm', 'DTMF', 'RFC 4733 (in RTP)', 'SIP INFO', 'To', 'Request-URI',
  'ID', 'CPU', 'RAM', 'Webhooks', 'Bot', 'Bot:', 'Chat', 'Cloud', 'Tunnel', 'Server', 'Login', 'Provider', 'Account',
  'Privacy', 'privacy', 'Reception', 'Volume', 'Password', 'Local', 'Normal', 'General', 'Error', 'error', 'Variables',
  'Tokens', 'tok.', 'ok', 'auto', '24/7', 'HTTP', 'HTTP+SSE (legacy)', 'Local (stdio)', '+ App',
  'Cal.com, Google Calendar, Sheets…',
  // the greetings given in each language on purpose
  'Bună ziua! Ați sunat la {name}. Cu ce vă pot ajuta?', "Hello! You've reached {name}. How can I help you?",
  'Buongiorno! Ha chiamato {name}. Come posso aiutarla?', '¡Hola! Ha llamado a {name}. ¿En qué puedo ayudarle?',
  'Bună ziua! Cu ce vă pot ajuta?', 'Hello! How can I help you?', 'Buongiorno! Come posso aiutarla?', '¡Hola! ¿En qué puedo ayudarle?',
  // examples
  '+40 21 000 0000', '+40 7xx xxx xxx', '+40 21 300 1122', '192.168.1.20', '100', 'Ana Popescu',
  // units and texts made of placeholders
  '—', '/min', '{ms} ms', '{cost}/min', '{stage}: {problem}', '{name} · {text}', '{day}, {hour}', '{date}, {time}',
  '{calls} · {people}', '{calls} · {tests}', '{calls} · {time}', '{today} · {numbers}', '{numbers} · {assigned}', '{numbers} · {assigned} · {cantTake}', '{numbers} · {assigned} · {onBackup}', '{agent}: {reason}', '{calls}, {recordings}',
  'SIP · {name}', 'SIP · {trunk}', 'Twilio · {name}', 'sip:{server}:{port} · {transport}', '{n} test', 'Server: {name}',
  'Manual: {voice}', '≈ {n} tokens', '{name} · error', 'Error: {error}', '{code} — {name}', '{detail} · {ms} ms', '{label} · {n}',
  'Ollama: {ollama} · LM Studio: {lmstudio}',
  // the settings' alerts, MCP servers and backup
  'Token', 'Telegram', 'SMS', '“{name}”: {tools}.', '{n} file',
  // the knowledge page
  'PDF, DOCX, TXT, CSV, Markdown',
];
