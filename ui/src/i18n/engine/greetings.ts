// The sentence voice samples speak, in the agent's language (the same in
// every interface language): with the agent's name, and without one.
export const previewGreetings = {
  greeting: {
    'ro-RO': 'Bună ziua! Ați sunat la {name}. Cu ce vă pot ajuta?',
    'en-US': "Hello! You've reached {name}. How can I help you?",
    'it-IT': 'Buongiorno! Ha chiamato {name}. Come posso aiutarla?',
    'es-ES': '¡Hola! Ha llamado a {name}. ¿En qué puedo ayudarle?',
  },
  greetingPlain: {
    'ro-RO': 'Bună ziua! Cu ce vă pot ajuta?',
    'en-US': 'Hello! How can I help you?',
    'it-IT': 'Buongiorno! Come posso aiutarla?',
    'es-ES': '¡Hola! ¿En qué puedo ayudarle?',
  },
};
