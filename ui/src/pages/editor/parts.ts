// The editor's tabs and panels, each registered where it is built; a later
// tab or panel adds its own line here.
import { AdvancedTab } from './AdvancedTab';
import { GeneralTab } from './GeneralTab';
import { PrivacyTab } from './PrivacyTab';
import { registerEditorSlot, registerEditorTab } from './registry';
import './engine/register';
import { TestPanel } from './test/TestPanel';

registerEditorTab({ id: 'general', labelKey: 'editor.tabs.general', component: GeneralTab });
registerEditorTab({ id: 'advanced', labelKey: 'editor.tabs.advanced', component: AdvancedTab });
registerEditorTab({ id: 'privacy', labelKey: 'editor.tabs.privacy', component: PrivacyTab });
registerEditorSlot('side', { id: 'test', order: 10, component: TestPanel });
