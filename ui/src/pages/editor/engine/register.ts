// The engine strip over every tab of the agent editor.
import { registerEditorSlot } from '../registry';
import { EngineStrip } from './EngineStrip';

registerEditorSlot('strip', { id: 'engine', order: 10, component: EngineStrip });
