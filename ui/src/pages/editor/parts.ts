// The editor's tabs and panels, each registered where it is built; a later
// tab or panel adds its own line here.
import { AdvancedTab } from './AdvancedTab';
import { GeneralTab } from './GeneralTab';
import { PrivacyTab } from './PrivacyTab';
import { AfterTab } from './after/AfterTab';
import { registerEditorSlot, registerEditorTab } from './registry';
import { StatsTab } from './stats/StatsTab';
import './engine/register';
import { TestPanel } from './test/TestPanel';
import { ToolsTab } from './tools/ToolsTab';
import { WebhooksTab } from './webhooks/WebhooksTab';
import { KnowledgePanel } from '../knowledge/KnowledgePanel';

registerEditorTab({ id: 'general', labelKey: 'editor.tabs.general', component: GeneralTab });
registerEditorTab({ id: 'tools', labelKey: 'editor.tabs.tools', component: ToolsTab });
registerEditorTab({ id: 'webhooks', labelKey: 'editor.tabs.webhooks', component: WebhooksTab });
registerEditorTab({ id: 'after', labelKey: 'editor.tabs.after', component: AfterTab });
registerEditorTab({ id: 'advanced', labelKey: 'editor.tabs.advanced', component: AdvancedTab });
registerEditorTab({ id: 'privacy', labelKey: 'editor.tabs.privacy', component: PrivacyTab });
registerEditorTab({ id: 'stats', labelKey: 'editor.tabs.stats', component: StatsTab, savedOnly: true });
registerEditorSlot('side', { id: 'test', order: 10, component: TestPanel });
registerEditorSlot('side', { id: 'knowledge', order: 20, component: KnowledgePanel });
